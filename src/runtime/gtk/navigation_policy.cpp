#include "runtime/gtk/navigation_policy.h"

#include <memory>
#include <string>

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
  return has_scheme(url, "http") || has_scheme(url, "https") || has_scheme(url, local_scheme);
}

// Documents that belong to the page that made them (blank frames, inline documents).
bool page_made(std::string_view url) {
  return has_scheme(url, "about") || has_scheme(url, "data") || has_scheme(url, "blob") ||
         has_scheme(url, "javascript");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  BackendHost& host = w->owner->host();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    // Frames are told apart only at the response; other schemes never get one, so they are asked now.
    if (decided_at_response(url) || page_made(url)) {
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
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    host.host_new_window(w->label, uri ? uri : "", NewWindowFeatures{});
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string url = uri ? uri : "";
    if (w->own_load) {
      // A load the shell started, redirects included, is the shell's own decision.
      w->own_load.reset();
      w->response_allowed = true;
      return FALSE;
    }
    const std::string label = w->label;
    GtkBackend* owner = w->owner;
    const bool allowed = page_made(url) || host.host_navigation(label, url);
    // The rule may have closed the window: then nothing of it is touched and nothing more is loaded.
    if (owner->find(label) != w) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (allowed) {
      w->response_allowed = true;
      return FALSE;  // the engine's default: show it, or download what it cannot show
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A top-level load that failed before any response never met the navigation rule: ask it now, so a
// refused address leaves the page as it was (and may go to the browser) instead of an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  if (w->response_allowed || w->own_load) {
    w->own_load.reset();
    return FALSE;
  }
  std::string url = uri ? uri : "";
  if (page_made(url) || w->owner->host().host_navigation(w->label, url)) return FALSE;
  return TRUE;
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
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto popup = std::make_unique<PendingPopup>();
  popup->owner = w->owner;
  popup->label = w->label;
  popup->url = uri ? uri : "";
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
