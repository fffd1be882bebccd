#include "runtime/gtk/navigation_policy.h"

#include <memory>
#include <string>

#include "base/json.h"
#include "base/url.h"
#include "runtime/gtk/web_window.h"

namespace zov::runtime::gtk {

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (g_ascii_tolower(url[i]) != scheme[i]) return false;
  return true;
}

// Schemes whose main-frame loads end in a response: their navigations are decided there, where the
// engine says whether the load is the top document's.
bool decided_at_response(std::string_view url) {
  return has_scheme(url, "http") || has_scheme(url, "https") || has_scheme(url, local_scheme) ||
         has_scheme(url, "data") || has_scheme(url, "blob");
}

bool is_attachment(std::string_view disposition) {
  std::size_t start = disposition.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  std::string_view type = disposition.substr(start, disposition.find(';', start) - start);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", 10) == 0;
}

namespace {

// What the engine would hand to its download machinery instead of showing.
bool would_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && is_attachment(disposition);
}

gboolean decide_response(WebWindow* w, WebKitResponsePolicyDecision* response) {
  // The shell has no downloads: whatever a page or frame would save is dropped.
  if (would_download(response)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    return TRUE;
  }
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  // The final address, after any redirect, and the shell's own loads too: the rule holds for all of them.
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string url = uri ? uri : "";
  w->own_load.reset();
  const std::string label = w->label;
  GtkBackend* owner = w->owner;
  const bool allowed = owner->host().host_navigation(label, url);
  // The rule may have closed the window: then nothing of it is touched and nothing more is loaded.
  if (owner->find(label) != w) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    return TRUE;
  }
  if (allowed) {
    w->response_allowed = true;
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(response));
    return TRUE;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
  return TRUE;
}

}  // namespace

std::optional<std::string> script_pattern(std::string_view origin) {
  auto url = base::Url::parse(origin);
  if (!url || url->origin().opaque || !url->has_host()) return std::nullopt;
  // The engine's patterns match the host, whatever the port.
  return std::string(url->scheme()) + "://" + std::string(url->hostname()) + "/*";
}

std::string top_document_rules(const std::vector<std::string>& origins) {
  auto literal = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (std::string_view("\\^$.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  auto top_document = [](std::string filter) {
    return base::Json{{"url-filter", std::move(filter)},
                      {"resource-type", base::Json::array({"document"})},
                      {"load-context", base::Json::array({"top-frame"})}};
  };
  base::Json rules = base::Json::array();
  rules.push_back({{"trigger", top_document(".*")}, {"action", {{"type", "block"}}}});
  std::vector<std::string> allowed = origins;
  allowed.push_back(local_origin);
  for (const auto& origin : allowed)
    rules.push_back(
        {{"trigger", top_document("^" + literal(origin) + "/")}, {"action", {{"type", "ignore-previous-rules"}}}});
  return base::to_compact_json(rules);
}

std::string origin_of(const char* url) {
  if (!url) return "null";
  auto parsed = base::Url::parse(url);
  return parsed ? parsed->origin().serialize() : std::string("null");
}

bool same_origin_request(const char* document_url, const char* referrer) {
  const std::string origin = origin_of(document_url);
  return origin != "null" && origin == origin_of(referrer);
}

namespace {

// The engine makes the target of the top document's redirect the view's address before it asks about
// it; a frame's redirect leaves that address alone.
bool is_top_redirect(WebKitWebView* view, WebKitNavigationAction* action, std::string_view url) {
  if (!webkit_navigation_action_is_redirect(action)) return false;
  const char* shown = webkit_web_view_get_uri(view);
  return shown && url == shown;
}

// The engine does not say which frame asks for a new window, but the request carries the asking
// document's address (its origin at least, for another origin's frame). Only a document of the top
// document's own origin may ask; one that sends no referrer is not taken at its word.
bool asked_by_top_origin(WebKitWebView* view, WebKitNavigationAction* action) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return same_origin_request(webkit_web_view_get_uri(view), referrer);
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     // Before it has a destination: nothing is written anywhere.
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  BackendHost& host = w->owner->host();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    // Loads that end in a response are decided there, where the engine tells the top document from a
    // frame's (the content rules have kept a foreign top document's request from leaving); a redirect of
    // the top document's load is decided now, before the request to its target leaves. Every other
    // address meets the rule now, frames' included.
    if (decided_at_response(url) && !is_top_redirect(view, action, url)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (w->own_load && *w->own_load == url) {
      w->own_load.reset();
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (host.host_navigation(w->label, url))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    webkit_policy_decision_ignore(decision);
    if (!asked_by_top_origin(view, action)) return TRUE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowFeatures features;
    features.user_gesture = webkit_navigation_action_is_user_gesture(action);
    host.host_new_window(w->label, uri ? uri : "", features);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_response(w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  return FALSE;
}

// A top-level load that ends without a document leaves the page as it was. One stopped before its
// response never met the navigation rule: it meets it now, so a refused foreign https address still
// goes to the browser. Neither a refused address nor a load the shell's rules or the engine's policies
// stopped gets the engine's error page in place of the page; a load the rule allows that fails on the
// way (a network error) does, as in a browser.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent stage, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const std::string url = uri ? uri : "";
  w->owner->host().host_load(w->label, LoadStage::Failed, url);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  // The shell's own loads too: one the top-document rules stopped meets the rule here.
  w->own_load.reset();
  if (stage == WEBKIT_LOAD_COMMITTED || w->response_allowed) return FALSE;
  const bool allowed = w->owner->host().host_navigation(w->label, url);
  return !allowed || error->domain == WEBKIT_POLICY_ERROR;
}

namespace {

void on_popup_ready(WebKitWebView* view, gpointer data) {
  auto* popup = static_cast<PendingPopup*>(data);
  NewWindowFeatures features;
  GdkRectangle g{0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &g);
  if (g.width > 0 && g.height > 0) features.size = Size{double(g.width), double(g.height)};
  if (g.x != 0 || g.y != 0) features.position = Position{double(g.x), double(g.y)};
  popup->owner->popup_done(popup, features);
}

gboolean on_popup_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) {
  // The hidden view only carries the requested geometry: it never loads anything.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!asked_by_top_origin(view, action)) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto popup = std::make_unique<PendingPopup>();
  popup->owner = w->owner;
  popup->label = w->label;
  popup->url = uri ? uri : "";
  popup->user_gesture = webkit_navigation_action_is_user_gesture(action);
  // The requested size and position reach only a related view, in its ready-to-show; it is never
  // shown, loads nothing and is dropped as soon as the request has been handed on.
  GtkWidget* related = webkit_web_view_new_with_related_view(view);
  popup->view = WEBKIT_WEB_VIEW(g_object_ref_sink(related));
  g_signal_connect(popup->view, "decide-policy", G_CALLBACK(on_popup_policy), popup.get());
  g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(on_popup_ready), popup.get());
  g_signal_connect(popup->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* pp = static_cast<PendingPopup*>(p);
                     pp->owner->popup_done(pp, {});
                   }),
                   popup.get());
  GtkWidget* out = GTK_WIDGET(popup->view);
  w->owner->adopt(std::move(popup));
  return out;
}

}  // namespace zov::runtime::gtk
