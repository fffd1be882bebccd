#pragma once
// The navigation and new-window rules of the GTK backend's windows: what a view may load at the top,
// and what a page's window.open turns into.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::runtime::gtk {

bool has_scheme(std::string_view url, std::string_view scheme);
// Schemes whose loads end in a response (where the engine tells the top document from a frame).
bool decided_at_response(std::string_view url);
// A Content-Disposition value that asks for the body to be saved.
bool is_attachment(std::string_view disposition);

// Content rules that block every top document's request but those of the origins (and the local page).
std::string top_document_rules(const std::vector<std::string>& origins);

// The user-script pattern that matches the documents of an origin.
std::optional<std::string> script_pattern(std::string_view origin);

// Whether a request's Referer is of the document's origin (neither may be opaque).
bool same_origin_request(const char* document_url, const char* referrer);

// The shell has no downloads: every one the engine starts is cancelled before it writes.
void refuse_downloads(WebKitWebContext* context);

// Signal handlers of a view; data is its WebWindow.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

}  // namespace zov::runtime::gtk
