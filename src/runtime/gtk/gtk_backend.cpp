/*
 * Runs the application's windows on GTK 3 and WebKitGTK, with tray icons, notifications and the
 * credential services beside them. run_loop prepares the engine context and then stays in
 * gtk_main. create_window needs that context, so it fails before then. Windows live in a map by
 * label: the methods look one up by label, while signal handlers get a raw WebWindow pointer that
 * stays valid until forget() takes the window out. A window with page origins is held back until
 * its content rules are compiled, and its first address is loaded after that. What happens in a
 * window goes to the host through its host_ callbacks.
 */
#include "runtime/gtk/gtk_backend.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "runtime/app.h"
#include "runtime/gtk/call_channel.h"
#include "runtime/gtk/desktop_entry.h"
#include "runtime/gtk/navigation_policy.h"
#include "runtime/gtk/web_window.h"

namespace zov::runtime::gtk {

// Both are injected at document start. The first goes into the page's own world with its token
// filled in, the second into the ipc world as it stands.
extern const std::string_view ipc_page_source;
extern const std::string_view ipc_world_source;

namespace {

// The page's end of the channel, under the application's name for it.
std::string ipc_page_script(std::string_view global) {
  // The first occurrence is replaced; a source without the token goes out unchanged. The copy is
  // needed because the source is a read-only view.
  constexpr std::string_view token = "@IPC_GLOBAL@";
  std::string script(ipc_page_source);
  if (auto at = script.find(token); at != std::string::npos) script.replace(at, token.size(), global);
  return script;
}

}  // namespace

namespace {

constexpr const char* no_such_window = "no window labelled ";

// Copies the message out, so the caller can clear the GError afterwards. A null error, or one
// without a message, gives the fallback.
std::string error_text(GError* error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// GDK wants channels from 0.0 to 1.0: 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Returns a new reference the caller must unref, or null for an icon that can't be drawn.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  // The buffer must hold exactly four bytes a pixel, so 16 by 16 needs 1024; with fewer, GDK would
  // read past its end. The product is taken in size_t so that large sides don't wrap in a narrower
  // type.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // result outlives both the icon and the unref below.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                            int(icon.width) * 4);
  g_bytes_unref(bytes);
  return pb;
}

// The engine keeps cookies and site data there: the user's alone, whatever was there before.
void make_private_dir(const gchar* path) {
  // The mode given here applies to directories it creates; one that exists keeps its mode, which
  // is why fchmod follows.
  g_mkdir_with_parents(path, 0700);
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and fchmod
  // works on the opened directory rather than on the name. If the open fails, the mode is left as
  // it is.
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fchmod(fd, 0700);
  ::close(fd);
}

}  // namespace

// ---- the event loop ----

GtkBackend::~GtkBackend() {
  // From here on forget() no longer reports a destroyed window to the host.
  shutting_down_ = true;
  // Handlers come off before the widget is destroyed. Otherwise on_destroy would call forget(),
  // which erases from windows_ while this loop walks it.
  for (auto& [_, w] : windows_) {
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, w.get());
    if (w->content) g_signal_handlers_disconnect_by_data(w->content, w.get());
    if (w->window) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_widget_destroy(w->window);
    }
    // Drops the reference create_window got when it made the content manager; the view held one of
    // its own.
    if (w->content) g_object_unref(w->content);
  }
  windows_.clear();
  // Views still waiting for their geometry, and the drops not yet run: nothing of them outlives us.
  for (auto& [p, _] : popups_) {
    // A nonzero idle is the callback popup_done queued. Left in the loop, it would run later on a
    // popup that is gone.
    if (p->idle) g_source_remove(p->idle);
    g_signal_handlers_disconnect_by_data(p->view, p);
    gtk_widget_destroy(GTK_WIDGET(p->view));
    g_object_unref(p->view);
  }
  popups_.clear();
  trays_.clear();
  // The map owns one reference to each compiled filter, handed over in top_filter_ready.
  for (auto& [_, f] : filters_) webkit_user_content_filter_unref(f);
  if (filter_store_) g_object_unref(filter_store_);
  if (context_) g_object_unref(context_);
}

// Blocks until quit_loop and returns the code given there, or returns 1 at once when no display
// can be opened.
int GtkBackend::run_loop() {
  mailbox_->set_main();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display to open windows on\n", host_->host_info().name.c_str());
    return 1;
  }
  // From here create_window can succeed; it refuses to work without the context.
  make_context();
  // Open before later launches are taken: a hand-over is only acknowledged once it is queued.
  mailbox_->start();
  if (instance_) {
    instance_->serve([this](std::vector<std::string> argv, std::string cwd) {
      // The lambda is mutable so the arguments can be moved on to the host; in a const one they
      // would be copied. The result of post goes back to the instance lock as its answer.
      return post([this, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
        host_->host_second_instance(std::move(argv), std::move(cwd));
      });
    });
  }
  // Posted, not called: before gtk_main runs, a quit_loop from the host would store its code but
  // have no loop to leave.
  post([this] { host_->host_ready(); });
  gtk_main();
  mailbox_->finish();
  if (instance_) instance_->stop();
  return exit_code_;
}

// The code is stored first because run_loop reads it once gtk_main returns. gtk_main_quit is valid
// only while a loop runs, hence the level check.
void GtkBackend::quit_loop(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Has three outcomes: an error, false when the claim succeeds but yields no lock, and true when
// this process now holds it. Call it before run_loop, which starts serving later launches only if
// instance_ is set.
base::Result<bool> GtkBackend::claim_single_instance(const std::string& app_id, const std::vector<std::string>& argv,
                                                     const std::string& cwd) {
  // Kept whatever the claim gives. It later names the storage directories, the windows' class and
  // the scheme handler, each of which falls back to the file name while it is empty.
  app_id_ = app_id;
  auto claimed = InstanceLock::claim(app_id, host_->host_info().file_name, argv, cwd);
  if (!claimed) return std::move(claimed).take_error();
  if (!*claimed) return false;
  instance_ = std::move(*claimed);
  return true;
}

// ---- the engine ----

void GtkBackend::make_context() {
  // A second call keeps the first context, which existing views already use.
  if (context_) return;
  // The id decides where site data lives: "desk" gives desk/webkit under the user's data and cache
  // directories. Changing it leaves earlier cookies and storage behind.
  std::string id = app_id_.empty() ? host_->host_info().file_name : app_id_;
  gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), "webkit", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webkit", nullptr);
  make_private_dir(data);
  make_private_dir(cache);
  // Compiled content rules are stored in the cache directory, made private just above.
  gchar* filters = g_build_filename(cache, "filters", nullptr);
  filter_store_ = webkit_user_content_filter_store_new(filters);
  g_free(filters);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  // Must come before the context starts a web process; the setting can't be changed for processes
  // already running.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  refuse_downloads(context_);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marks the scheme as secure, so the engine doesn't count its resources as mixed content in a
  // secure page.
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  // WebKit takes a plain C callback, so the lambda captures nothing and gets the backend as user
  // data. The backend must therefore outlive any request served through this context.
  webkit_web_context_register_uri_scheme(
      context_, local_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve_local(request); },
      this, nullptr);
}

// Ends a request in one of three ways: an error when the window's top document isn't local, 200
// with the file, or 404 with an empty body.
void GtkBackend::serve_local(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The closing slash matters: without it, a longer origin that merely begins with the same
  // characters would match too.
  const std::string prefix = std::string(local_origin) + "/";
  // Only for a window whose own top document is (or is becoming) the local page: no other document,
  // frame or script of another origin gets to load or frame it.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* top = view ? webkit_web_view_get_uri(view) : nullptr;
  // substr stops at the end of a shorter address, so that one simply compares unequal.
  const bool for_top = top && std::string_view(top).substr(0, prefix.size()) == prefix;
  if (!for_top) {
    GError* refused = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not for this document");
    webkit_uri_scheme_request_finish_error(request, refused);
    g_error_free(refused);
    return;
  }
  std::optional<LocalFile> file;
  // The requested address is checked as well as the top document's. One outside the local origin
  // leaves file empty and ends as a 404.
  if (uri && std::string_view(uri).substr(0, prefix.size()) == prefix) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path asks for the root.
    std::string p = path && *path ? path : "/";
    // The host looks files up by bare path, so "/app.js?v=2" is asked for as "/app.js".
    if (auto q = p.find_first_of("?#"); q != std::string::npos) p.resize(q);
    file = host_->host_local_file(p);
  }
  GInputStream* stream;
  gint64 size = 0;
  if (file) {
    // The bytes are copied and the stream holds its own reference, since the engine may read them
    // after this function has returned and file is gone.
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    size = gint64(file->bytes.size());
  } else {
    // An empty stream with size 0 serves as the body of the 404.
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  // The headers given here replace the response's own, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const char* mime = file ? file->mime.c_str() : "text/plain";
  soup_message_headers_replace(headers, "Content-Type", mime);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Kept out of the engine's caches, so a document that may not load it cannot find it there either.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // The policy comes with the file; a file without one, or a 404, sends no such header.
  if (file && file->csp) soup_message_headers_replace(headers, "Content-Security-Policy", file->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, mime);
  if (file)
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  // The request keeps what it needs of the response, so our reference is dropped right after.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

// The local start page is drawn without the engine's compositor: it needs none, and the compositor's
// buffers it would leave in the web process are what the desk's own came on top of (about 20 MB of
// the web process's peak). Every other document gets the engine's default.
void draw_for(WebKitSettings* settings, std::string_view document) {
  // Read once from fresh settings, because the settings passed in may already carry the "never"
  // policy from an earlier call and so can't tell what the default was.
  static const WebKitHardwareAccelerationPolicy engine_default = [] {
    WebKitSettings* fresh = webkit_settings_new();
    const WebKitHardwareAccelerationPolicy policy = webkit_settings_get_hardware_acceleration_policy(fresh);
    g_object_unref(fresh);
    return policy;
  }();
  const bool local = document.starts_with(std::string(local_origin) + "/");
  const WebKitHardwareAccelerationPolicy want = local ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : engine_default;
  // Moving between two documents that want the same policy leaves the settings untouched.
  if (webkit_settings_get_hardware_acceleration_policy(settings) != want)
    webkit_settings_set_hardware_acceleration_policy(settings, want);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // Copied, because the engine's string belongs to the view and can be replaced when the view's
  // address changes.
  std::string url = uri ? uri : "";
  BackendHost& host = w->owner->host();
  // A started load may still be refused at its response, dropped as a download or blocked: the page it
  // would replace goes on until the commit.
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Permission given to an earlier load's response must not carry over to this one.
      w->response_allowed = false;
      host.host_load(w->label, LoadStage::Started, url);
      break;
    case WEBKIT_LOAD_COMMITTED:
      // Done at commit because the new document takes over only now. Going from the local page to
      // another origin switches from "never" back to the engine's default.
      draw_for(webkit_web_view_get_settings(view), url);
      host.host_load(w->label, LoadStage::Committed, url);
      break;
    case WEBKIT_LOAD_FINISHED:
      host.host_load(w->label, LoadStage::Finished, url);
      break;
    // Not reported on its own: the address is read afresh at each event, so the commit carries the
    // one the redirect led to.
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const char* title = webkit_web_view_get_title(view);
  // A document without a title is reported as an empty string.
  w->owner->host().host_title(w->label, title ? title : "");
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The desk asks the shell for what it needs; the engine's own prompts are refused.
  webkit_permission_request_deny(request);
  // TRUE says the request has been dealt with, so the engine's default handler doesn't run.
  return TRUE;
}

// Turns the host's answer round: true, meaning the window may close, becomes FALSE for GTK.
// Destruction then goes on through on_destroy to forget().
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // FALSE lets GTK destroy the window; the destroy handler tells the runtime.
  return w->owner->host().host_close_requested(w->label) ? FALSE : TRUE;
}

// forget() frees the WebWindow, so nothing may use it after this call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->owner->forget(w);
}

// Keeps the latest state for is_minimized and window_place, which use it when there is no
// GdkWindow to ask. FALSE lets other handlers see the event.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WebWindow*>(data)->state = event->new_window_state;
  return FALSE;
}

}  // namespace

// ---- windows ----

WebWindow* GtkBackend::find(const std::string& label) {
  // Returns a borrowed pointer, null for an unknown label. It is valid until the window is
  // destroyed, so don't keep it across calls that may close windows.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Ends a window's record after GTK has destroyed the widget. The entry leaves the map before the
// host hears of it, so a host that looks up or reuses the label in its callback doesn't meet the
// old window.
void GtkBackend::forget(WebWindow* w) {
  auto it = windows_.find(w->label);
  // The pointer is compared as well as the label, so a late call for one window can't remove
  // another that now has its label.
  if (it == windows_.end() || it->second.get() != w) return;
  std::unique_ptr<WebWindow> gone = std::move(it->second);
  windows_.erase(it);
  // The view may live on for a while through other references; its handlers must not fire with a
  // pointer to the record freed at the end of this function.
  if (gone->view) g_signal_handlers_disconnect_by_data(gone->view, gone.get());
  if (gone->content) {
    g_signal_handlers_disconnect_by_data(gone->content, gone.get());
    g_object_unref(gone->content);
  }
  if (!shutting_down_) host_->host_destroyed(gone->label);
}

// Reports a popup to the host at most once. A popup no longer in popups_, or already reported, is
// ignored.
void GtkBackend::popup_done(PendingPopup* popup, const NewWindowFeatures& features) {
  if (!popups_.count(popup) || popup->reported) return;
  popup->reported = true;
  // Copies, because the popup may be gone by the time the host has finished with them if the loop
  // runs meanwhile.
  std::string label = popup->label, url = popup->url;
  // Dropped from the loop, not inside the engine's own signal.
  popup->idle = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingPopup*>(data);
        // Read up front, since the popup itself is dropped in the last step.
        GtkBackend* self = p->owner;
        g_signal_handlers_disconnect_by_data(p->view, p);
        gtk_widget_destroy(GTK_WIDGET(p->view));
        g_object_unref(p->view);
        self->drop_popup(p);
        // Returning this removes the source, so it must not be removed a second time; the
        // destructor handles those still waiting.
        return G_SOURCE_REMOVE;
      },
      popup);
  NewWindowFeatures asked = features;
  // The gesture is taken from what was noted on the popup, overriding the value in the features
  // passed in.
  asked.user_gesture = popup->user_gesture;
  // The opener may have closed in the meantime; the request is then dropped without a report.
  if (find(label)) host_->host_new_window(label, url, asked);
}

// A held window just remembers the address. After several calls the last one wins, and
// top_filter_ready loads it on release.
void GtkBackend::load(WebWindow& w, const std::string& url) {
  if (w.held) {
    w.held_url = url;
    return;
  }
  // Both fields are set before the engine is told, so handlers running for this load already find
  // them.
  w.own_load = url;
  w.response_allowed = false;
  webkit_web_view_load_uri(w.view, url.c_str());
}

// Builds a window in a fixed order: scripts, settings, view, top-level window, signals, entry in
// the map, display and at last the first load. The handlers are in place before anything loads, so
// no event of the first document is missed.
base::Result<void> GtkBackend::create_window(const WindowSpec& spec) {
  if (!context_) return base::fail("the event loop is not running");
  auto w = std::make_unique<WebWindow>();
  w->owner = this;
  w->label = spec.label;
  w->first_url = spec.url;

  w->content = webkit_user_content_manager_new();
  // Registered in the ipc world alone, so scripts in the page's world don't see the handler itself
  // and have to go through the page's end of the channel.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, ipc_handler, ipc_world);
  g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + ipc_handler).c_str(),
                   G_CALLBACK(on_call), w.get());
  // The shell's scripts go into documents of the page's own origins only, never into a foreign one.
  std::vector<std::string> patterns;
  // An origin for which script_pattern gives nothing is left out of the list.
  for (const auto& origin : spec.page_origins)
    if (auto p = script_pattern(origin)) patterns.push_back(std::move(*p));
  // These pointers borrow from patterns, which must not change while the list is in use. WebKit
  // finds the end by the closing null.
  std::vector<const gchar*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  // A window with no origins passes null, which WebKit reads as no restriction by address.
  const gchar* const* allow_list = spec.page_origins.empty() ? nullptr : allow.data();
  // A null world means the page's own. The source is copied into a string because WebKit needs a
  // closing zero, which a string_view doesn't promise. The manager keeps its own reference to the
  // script.
  auto add = [&](std::string_view source, const char* world) {
    std::string text(source);
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  };
  // The two ends of the channel go in ahead of the window's init scripts, which share the page's
  // world with the second of them.
  add(ipc_world_source, ipc_world);
  add(ipc_page_script(host_->host_info().ipc_global), nullptr);
  for (const auto& s : spec.init_scripts) add(s, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Without this the engine would block a window.open made without a user gesture before the
  // "create" signal could reach on_create.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Set on the settings before the view exists, so the first document starts with the right
  // policy; later ones are handled at commit.
  draw_for(settings, spec.url);
  // The context and content manager can be given only at construction. The new view has a floating
  // reference, which the window takes over in gtk_container_add.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         w->content, "settings", settings, nullptr));
  g_object_unref(settings);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  const AppInfo& info = host_->host_info();
  // Deprecated, but GTK 3 has no other way to give one window its WM_CLASS.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(win, app_id_.empty() ? info.file_name.c_str() : app_id_.c_str(), info.name.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (spec.inner_size)
    gtk_window_set_default_size(win, int(spec.inner_size->width + 0.5), int(spec.inner_size->height + 0.5));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    // Adding 0.5 before the cast rounds to the nearest pixel: 479.6 becomes 480. Only the minimum
    // fields are filled, and the flag tells GTK to ignore the rest.
    hints.min_width = int(spec.min_inner_size->width + 0.5);
    hints.min_height = int(spec.min_inner_size->height + 0.5);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The colour is given to both the view and the window around it, so neither shows its default
  // before the page has painted.
  if (spec.background) {
    GdkRGBA c = to_gdk(*spec.background);
    webkit_web_view_set_background_color(w->view, &c);
    gchar* colour = gdk_rgba_to_string(&c);
    std::string css = std::string("window { background-color: ") + colour + "; }";
    g_free(colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (spec.icon) {
    // An icon whose size and pixels don't agree is skipped, and the window opens without it.
    if (GdkPixbuf* pb = pixbuf_of(*spec.icon)) {
      gtk_window_set_icon(win, pb);
      g_object_unref(pb);
    }
  }
  if (spec.position) gtk_window_move(win, int(spec.position->x), int(spec.position->y));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  // The record stays at the same address when its unique_ptr moves into the map below, so the
  // pointer given to the handlers remains good.
  WebWindow* raw = w.get();
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), raw);
  windows_.emplace(spec.label, std::move(w));

  // State and focus wishes are set before the window is shown, so it first appears that way; set
  // afterwards, they would come as a visible change or too late.
  if (spec.maximized) gtk_window_maximize(win);
  if (spec.fullscreen) gtk_window_fullscreen(win);
  if (!spec.focused) gtk_window_set_focus_on_map(win, FALSE);
  gtk_widget_show_all(raw->window);
  if (spec.focused) {
    gtk_window_present(win);
    gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  }
  if (spec.page_origins.empty())
    load(*raw, spec.url);
  else {
    // Must be set before guard_top: with the rules already compiled it releases the window within
    // the call, and it skips windows that aren't held.
    raw->held = true;
    raw->held_url = spec.url;
    guard_top(*raw, spec.page_origins);
  }
  return {};
}

// The engine tells a top document's request from a frame's only in its content rules: they stop a
// request for a foreign top document before it leaves (a form's body included), where the response
// rule would see it only once the foreign server had it. Compiled once per set of origins.
void GtkBackend::guard_top(WebWindow& w, const std::vector<std::string>& origins) {
  std::string rules = top_document_rules(origins);
  // The list gathers the labels of windows waiting for the same rules. If two windows with equal
  // origins open in a row, the first starts the compilation, the second just joins, and one
  // completion releases both.
  auto& waiting = filter_waiting_[rules];
  waiting.push_back(w.label);
  // Returns straight away because top_filter_ready erases the list that waiting refers to.
  if (filters_.count(rules)) return top_filter_ready(rules, nullptr, "");
  if (waiting.size() > 1) return;  // already being compiled
  struct Job {
    // Expires together with the backend's alive_, which lets the callback tell whether self may
    // still be used.
    std::weak_ptr<char> alive;
    GtkBackend* self;
    std::string rules;
  };
  // The hash gives the store a short name; the backend's own maps use the full text of the rules
  // as their key.
  const std::string id = "top-" + std::to_string(std::hash<std::string>{}(rules));
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      filter_store_, id.c_str(), source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        // Takes the job back from the C callback, so it is freed on each way out.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        const std::string why = error_text(error, "no filter");
        g_clear_error(&error);
        // The backend ended during the compilation. The filter belongs to this callback, so it is
        // released here and self isn't touched.
        if (job->alive.expired()) {
          if (filter) webkit_user_content_filter_unref(filter);
          return;
        }
        job->self->top_filter_ready(job->rules, filter, why);
      },
      new Job{alive_, this, rules});
  g_bytes_unref(source);
}

void GtkBackend::top_filter_ready(const std::string& rules, WebKitUserContentFilter* filter, const std::string& error) {
  // The map takes over the caller's reference and keeps it until the destructor, so later windows
  // with the same rules need no compilation.
  if (filter && !filters_.count(rules)) filters_.emplace(rules, filter);
  WebKitUserContentFilter* use = filters_.count(rules) ? filters_[rules] : nullptr;
  if (!use && !error.empty())
    std::fprintf(stderr, "ZOV: the top-document rules were not compiled (%s)\n", error.c_str());
  // The list is taken out and its entry erased before any load, since a load may lead to a new
  // window with the same rules, which then starts a list of its own.
  std::vector<std::string> labels = std::move(filter_waiting_[rules]);
  filter_waiting_.erase(rules);
  for (const auto& label : labels) {
    // Labels are kept rather than pointers because a window can close while its rules compile;
    // find() then gives null and it is passed over.
    WebWindow* w = find(label);
    if (!w || !w->held) continue;
    // The filter goes in before the load, so that the very first request is already subject to it.
    if (use) webkit_user_content_manager_add_filter(w->content, use);
    // Cleared before load(), which would otherwise just store the address again.
    w->held = false;
    load(*w, w->held_url);
  }
}

base::Result<void> GtkBackend::destroy_window(const std::string& label) {
  // The record is freed inside gtk_widget_destroy by way of forget(), so w must not be used after
  // that call.
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_widget_destroy(w->window);  // the destroy handler reports it
  return {};
}

base::Result<std::string> GtkBackend::window_url(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  // Null until the view has been given an address, as while the window is held; the address it was
  // created with is returned then.
  const char* uri = webkit_web_view_get_uri(w->view);
  return std::string(uri ? uri : w->first_url);
}

base::Result<void> GtkBackend::show(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_widget_show(w->window);
  return {};
}

base::Result<void> GtkBackend::hide(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_widget_hide(w->window);
  return {};
}

base::Result<void> GtkBackend::minimize(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

base::Result<void> GtkBackend::unminimize(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

base::Result<bool> GtkBackend::is_minimized(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  // There is no GdkWindow until the widget is realized; the state last reported by on_window_state
  // stands in for it.
  GdkWindow* gw = gtk_widget_get_window(w->window);
  GdkWindowState state = gw ? gdk_window_get_state(gw) : w->state;
  return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

base::Result<void> GtkBackend::focus(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_window_present(GTK_WINDOW(w->window));
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

base::Result<void> GtkBackend::set_title(const std::string& label, const std::string& title) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

base::Result<void> GtkBackend::navigate(const std::string& label, const std::string& url) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  // Goes through load(), so a window still waiting for its rules takes the address now and opens
  // it once released.
  load(*w, url);
  return {};
}

base::Result<void> GtkBackend::eval(const std::string& label, const std::string& script) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  // Without a callback the script's result and errors are dropped: success here means it was
  // handed to the engine. The length is passed, so the text may contain zero bytes.
  webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return {};
}

base::Result<WindowPlace> GtkBackend::window_place(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  int x = 0, y = 0, width = 0, height = 0;
  // Position and size come from the same GTK calls' counterparts that restore_place uses, move and
  // resize, so a saved place can be given back as it is.
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  GdkWindow* gw = gtk_widget_get_window(w->window);
  GdkWindowState state = gw ? gdk_window_get_state(gw) : w->state;
  return WindowPlace{double(x),
                     double(y),
                     double(width),
                     double(height),
                     (state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                     (state & GDK_WINDOW_STATE_FULLSCREEN) != 0};
}

// Fullscreen takes precedence over maximized, and both over the rectangle: a place with either
// flag leaves position and size unapplied.
base::Result<void> GtkBackend::restore_place(const std::string& label, const WindowPlace& place) {
  WebWindow* w = find(label);
  if (!w) return base::fail(no_such_window + label);
  // Set while the window is hidden, these reach the window manager with the window's next map.
  GtkWindow* win = GTK_WINDOW(w->window);
  if (place.fullscreen) {
    gtk_window_fullscreen(win);
    return {};
  }
  gtk_window_unfullscreen(win);
  if (place.maximized) {
    gtk_window_maximize(win);
    return {};
  }
  gtk_window_unmaximize(win);
  gtk_window_move(win, int(place.x), int(place.y));
  // A place without a real size keeps the window's present one; GTK accepts only positive sizes
  // here. 800.6 becomes 801.
  if (place.width >= 1 && place.height >= 1) gtk_window_resize(win, int(place.width + 0.5), int(place.height + 0.5));
  return {};
}

bool GtkBackend::place_on_screen(const WindowPlace& place) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // Width and height are raised to at least 1, as GTK needs a rectangle with some extent to
  // intersect.
  GdkRectangle want{int(place.x), int(place.y), std::max(1, int(place.width)), std::max(1, int(place.height))};
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // On a single monitor 1920 wide, a window at x 1880 shows 40 pixels and doesn't count, while
    // one at x 1800 shows up to 120 and does if its height fits as well. The pieces on different
    // monitors aren't added up.
    GdkRectangle overlap;
    // Seen means a usable piece of it, not a sliver along an edge.
    if (gdk_rectangle_intersect(&want, &area, &overlap) && overlap.width >= 48 && overlap.height >= 48) return true;
  }
  return false;
}

// ---- tray ----

base::Result<void> GtkBackend::create_tray(const TraySpec& spec) {
  // Copied for the two callbacks, which outlive the spec passed by reference.
  std::string id = spec.id;
  auto made = SniTray::create(
      spec, [this, id] { host_->host_tray_click(id); },
      [this, id](const std::string& item) { host_->host_tray_menu(id, item); });
  if (!made) return std::move(made).take_error();
  trays_.emplace(spec.id, std::move(*made));
  return {};
}

base::Result<void> GtkBackend::tray_set_tooltip(const std::string& id, const std::string& text) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail("no tray icon with the id " + id);
  // The tooltip call reports nothing, so an unknown id is the one failure here; the other tray
  // setters pass on the tray's own result.
  it->second->set_tooltip(text);
  return {};
}

base::Result<void> GtkBackend::tray_set_visible(const std::string& id, bool visible) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail("no tray icon with the id " + id);
  return it->second->set_visible(visible);
}

base::Result<bool> GtkBackend::tray_is_visible(const std::string& id) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail("no tray icon with the id " + id);
  return it->second->is_visible();
}

base::Result<void> GtkBackend::tray_set_item_text(const std::string& id, const std::string& item,
                                                  const std::string& text) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail("no tray icon with the id " + id);
  return it->second->set_item_text(item, text);
}

// ---- services ----

base::Result<void> GtkBackend::notify(const std::string& title, const std::optional<std::string>& body) {
  // libnotify is set up at the first notification. The flag is set on success alone, so a failed
  // attempt is repeated the next time.
  if (!notify_ready_) {
    if (!notify_init(host_->host_info().name.c_str()))
      return base::fail("the notification service could not be reached");
    notify_ready_ = true;
  }
  // A null body is allowed and gives a notification with just its title.
  NotifyNotification* note = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) {
    // The text is copied before the error is cleared, as it would otherwise point into freed
    // memory.
    std::string text = error_text(error, "the notification was not shown");
    g_clear_error(&error);
    return base::fail(text);
  }
  return {};
}

base::Result<void> GtkBackend::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error_text(error, "no program opens web addresses");
    g_clear_error(&error);
    return base::fail(text);
  }
  return {};
}

base::Result<void> GtkBackend::register_scheme(const std::string& scheme) {
  const AppInfo& info = host_->host_info();
  // Uses the same fallback as the windows' class, so the handler and the windows go by one id.
  return register_scheme_handler(app_id_.empty() ? info.file_name : app_id_, info.name, scheme);
}

// Only works out the path and creates nothing; there is no value when GLib names no configuration
// directory.
std::optional<std::filesystem::path> GtkBackend::config_dir(const std::string& app_id) {
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return std::nullopt;
  return std::filesystem::path(base) / app_id;
}

// Opened at the first call and shared from then on, so the app_id of later calls has no effect. A
// failed open isn't remembered, and the next call tries again. The lock keeps two threads from
// opening it twice.
base::Result<std::shared_ptr<CredentialStore>> GtkBackend::credential_store(const std::string& app_id) {
  std::lock_guard lock(services_mutex_);
  if (!store_) {
    auto made = SecretCredentialStore::open(app_id, host_->host_info().name);
    if (!made) return std::move(made).take_error();
    store_ = std::move(*made);
  }
  return std::shared_ptr<CredentialStore>(store_);
}

base::Result<std::shared_ptr<DataProtection>> GtkBackend::data_protection(const std::string& app_id) {
  // Called before the lock is taken, since it locks the same mutex itself and a second lock in one
  // thread would hang. Once it succeeds, store_ is set and stays set for the code below.
  auto store = credential_store(app_id);
  if (!store) return std::move(store).take_error();
  std::lock_guard lock(services_mutex_);
  // Made once, on top of the shared store; the key's name comes from the first caller's app_id, so
  // "desk" gives "desk.protect".
  if (!protection_)
    protection_ =
        std::make_shared<KeyedDataProtection>(std::make_shared<SecretKeyStore>(store_), app_id + ".protect", "network");
  return protection_;
}

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace zov::runtime::gtk
