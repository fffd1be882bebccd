#pragma once
// The navigation and new-window rules of the GTK backend's windows: what a view may load at the top,
// and what a page's window.open turns into.
#include <webkit2/webkit2.h>

#include <string_view>

namespace zov::runtime::gtk {

bool has_scheme(std::string_view url, std::string_view scheme);
// Schemes whose main-frame loads end in a response.
bool decided_at_response(std::string_view url);
// Documents that belong to the page that made them (blank frames, inline documents).
bool page_made(std::string_view url);

// Signal handlers of a view; data is its WebWindow.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

}  // namespace zov::runtime::gtk
