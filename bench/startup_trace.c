// A start-up tracer loaded with LD_PRELOAD into zov or MiniBrowser (bench/timeline.mjs does so): it
// stamps the program's own steps on CLOCK_MONOTONIC, the clock the bench's Node side reads, so one
// timeline holds the launch, the steps inside the program and what the desk server saw. Nothing of it
// is in any zov binary. Each step is a library call the program makes; the tracer wraps it and writes
// "<ns> <step>" lines to the file named by ZOV_TRACE_OUT. Children (the engine's processes) run
// without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Stands in front of selected library functions: each wrapper finds the next definition of its own
// name with dlsym, writes a time stamp before or after the call, and passes arguments and result
// through. A constructor opens the output file and clears the variables that would carry tracing
// into child processes. Most steps come from wrapped calls; page loads and first paints come from
// signal handlers the tracer connects beside the program's own. All of them write through one
// descriptor, and without it they still forward their calls but record nothing.
typedef void* ptr;
typedef unsigned long gulong_t;
typedef void (*cb_t)(void);

// Stays -1 when no output was asked for or the file could not be opened, which turns stamp() into
// an early return.
static int out_fd = -1;

// Builds the whole line first and hands it over in one write on an append descriptor, so threads
// do not overwrite each other's lines. The time is in nanoseconds: 3 s and 5 ns become 3000000005.
// A null detail leaves out the separating space too.
static void stamp(const char* what, const char* detail) {
  if (out_fd < 0) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[512];
  int n = snprintf(line, sizeof line, "%lld %s%s%s\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec, what,
                   detail ? " " : "", detail ? detail : "");
  // snprintf returns the length it wanted, not the length it stored. For a 600-byte line n is
  // brought down to 511, the bytes really in the buffer.
  if (n > (int)sizeof line - 1) n = sizeof line - 1;
  if (n > 0) (void)!write(out_fd, line, (size_t)n);
}

// Looks up the real function once for each place of use and keeps it in a static. RTLD_NEXT
// searches after this library; an ordinary lookup would find the wrapper itself and recurse
// without end. The pointer stays null when no later library has the name.
#define REAL(name, type)               \
  static __typeof__(type) real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

// Runs while the library is being loaded, before the program's main.
__attribute__((constructor)) static void trace_init(void) {
  const char* path = getenv("ZOV_TRACE_OUT");
  // Append mode keeps what the file already holds, and close-on-exec keeps the descriptor out of
  // programs started later.
  if (path && *path) out_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  stamp("loaded", NULL);
  // The engine's processes are started from this environment: they run untraced.
  unsetenv("LD_PRELOAD");
  // Comes after the path has been used, because the string from getenv belongs to the environment.
  unsetenv("ZOV_TRACE_OUT");
}

// ---- main ----

static int (*program_main)(int, char**, char**);

// Takes the place of the program's main, marking the moment the C library's start-up hands over
// control.
static int traced_main(int argc, char** argv, char** envp) {
  stamp("main", NULL);
  return program_main(argc, argv, envp);
}

// The C library's entry point receives main as an argument, so replacing that argument is enough
// to get in ahead of it. The original is saved first, because the real function runs the program
// and does not come back.
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  typedef int (*start_t)(int (*)(int, char**, char**), int, char**, void (*)(void), void (*)(void), void (*)(void),
                         void*);
  REAL(__libc_start_main, start_t);
  program_main = main;
  return real___libc_start_main(traced_main, argc, argv, init, fini, rtld_fini, stack_end);
}

// ---- GTK and the engine ----

int gtk_init_check(int* argc, char*** argv) {
  REAL(gtk_init_check, int (*)(int*, char***));
  stamp("gtk_init.begin", NULL);
  int ok = real_gtk_init_check(argc, argv);
  stamp("gtk_init.end", NULL);
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  REAL(gtk_init, void (*)(int*, char***));
  stamp("gtk_init.begin", NULL);
  real_gtk_init(argc, argv);
  stamp("gtk_init.end", NULL);
}

// Stamped before the call, since gtk_main returns only when the loop ends.
void gtk_main(void) {
  REAL(gtk_main, void (*)(void));
  stamp("loop", NULL);
  real_gtk_main();
}

ptr webkit_web_context_new_with_website_data_manager(ptr manager) {
  REAL(webkit_web_context_new_with_website_data_manager, ptr(*)(ptr));
  stamp("web_context.begin", NULL);
  ptr made = real_webkit_web_context_new_with_website_data_manager(manager);
  stamp("web_context.end", NULL);
  return made;
}

// Used as the mark for the start of building a window; the stamp precedes the real call.
ptr webkit_user_content_manager_new(void) {
  REAL(webkit_user_content_manager_new, ptr(*)(void));
  stamp("window.build", NULL);
  return real_webkit_user_content_manager_new();
}

void webkit_web_view_load_uri(ptr view, const char* uri) {
  REAL(webkit_web_view_load_uri, void (*)(ptr, const char*));
  stamp("load_uri", uri);
  real_webkit_web_view_load_uri(view, uri);
}

void webkit_uri_scheme_request_finish_with_response(ptr request, ptr response) {
  REAL(webkit_uri_scheme_request_finish_with_response, void (*)(ptr, ptr));
  REAL(webkit_uri_scheme_request_get_path, const char* (*)(ptr));
  // The path is read before the request is finished, while it is still sure to be in use.
  stamp("local_file", real_webkit_uri_scheme_request_get_path(request));
  real_webkit_uri_scheme_request_finish_with_response(request, response);
}

// Names the process being started. The starting choice is the first argument; a later one that
// contains "WebKit" and no '=' replaces it, and the last match wins. So bwrap, X=WebKit,
// /usr/lib/WebKitWebProcess is stamped as WebKitWebProcess: the '=' test passes over settings that
// merely mention the name. A missing argument list gives "?".
ptr g_subprocess_launcher_spawnv(ptr launcher, const char* const* argv, ptr error) {
  REAL(g_subprocess_launcher_spawnv, ptr(*)(ptr, const char* const*, ptr));
  // The engine's own helper is named last when bubblewrap starts it.
  const char* what = argv && argv[0] ? argv[0] : "?";
  for (const char* const* a = argv; a && *a; ++a)
    if (strstr(*a, "WebKit") && !strchr(*a, '=')) what = *a;
  const char* base = strrchr(what, '/');
  stamp("spawn", base ? base + 1 : what);
  return real_g_subprocess_launcher_spawnv(launcher, argv, error);
}

// ---- load events and the first paint ----

static void on_load_changed(ptr view, int event, ptr data) {
  (void)data;
  REAL(webkit_web_view_get_uri, const char* (*)(ptr));
  // The order follows WebKit's load event values, 0 for started to 3 for finished; any other value
  // is stamped as "load.?".
  static const char* names[] = {"load.started", "load.redirected", "load.committed", "load.finished"};
  stamp(event >= 0 && event < 4 ? names[event] : "load.?", real_webkit_web_view_get_uri(view));
}

// Widgets whose first draw is already stamped, compared by address only and never dereferenced.
static ptr painted[64];
static int painted_n;

// Runs at each draw of a hooked window but stamps only the first for each. Returning 0 lets GTK go
// on to the program's own drawing; 1 would stop it.
static int on_draw(ptr widget, ptr cr, ptr data) {
  (void)cr;
  (void)data;
  for (int i = 0; i < painted_n; ++i)
    if (painted[i] == widget) return 0;
  if (painted_n < 64) painted[painted_n++] = widget;
  stamp("window.first_draw", NULL);
  return 0;
}

// Answers whether the view was met before and remembers it if not, so asking changes the answer:
// the first call gives 0, the next gives 1. The table holds 64 views.
static int seen_before(ptr view) {
  static ptr views[64];
  static int views_n;
  for (int i = 0; i < views_n; ++i)
    if (views[i] == view) return 1;
  if (views_n < 64) views[views_n++] = view;
  return 0;
}

typedef gulong_t (*connect_t)(ptr, const char*, cb_t, ptr, ptr, int);

// The program's handler is connected first and its id is the one returned, so the program can
// disconnect it as usual. The tracer's own handler goes through the real function, which keeps it
// from passing through this wrapper again.
gulong_t g_signal_connect_data(ptr instance, const char* signal, cb_t handler, ptr data, ptr destroy, int flags) {
  REAL(g_signal_connect_data, connect_t);
  gulong_t id = real_g_signal_connect_data(instance, signal, handler, data, destroy, flags);
  // A handler of our own beside the program's, once a view: it holds nothing of the program's.
  if (signal && strcmp(signal, "load-changed") == 0 && !seen_before(instance))
    real_g_signal_connect_data(instance, "load-changed", (cb_t)on_load_changed, NULL, NULL, 0);
  return id;
}

// Called before the real show, so the draw handler is in place by the first paint. Widgets that
// are not windows are ignored, and so is a window already hooked, which matters because both show
// functions lead here.
static void hook_toplevel(ptr widget) {
  REAL(gtk_window_get_type, unsigned long (*)(void));
  REAL(g_type_check_instance_is_a, int (*)(ptr, unsigned long));
  REAL(g_signal_connect_data, connect_t);
  // Without these two functions the type cannot be tested, so the widget is left alone.
  if (!real_gtk_window_get_type || !real_g_type_check_instance_is_a) return;
  if (!real_g_type_check_instance_is_a(widget, real_gtk_window_get_type())) return;
  static ptr hooked[64];
  static int hooked_n;
  for (int i = 0; i < hooked_n; ++i)
    if (hooked[i] == widget) return;
  // With 64 windows hooked, further ones get neither a stamp nor a handler.
  if (hooked_n == 64) return;
  hooked[hooked_n++] = widget;
  stamp("window.show", NULL);
  real_g_signal_connect_data(widget, "draw", (cb_t)on_draw, NULL, NULL, 0);
}

void gtk_widget_show_all(ptr widget) {
  REAL(gtk_widget_show_all, void (*)(ptr));
  hook_toplevel(widget);
  real_gtk_widget_show_all(widget);
}

void gtk_widget_show(ptr widget) {
  REAL(gtk_widget_show, void (*)(ptr));
  hook_toplevel(widget);
  real_gtk_widget_show(widget);
}

// ---- zov's own services ----

// The Secret Service lookup takes its attributes as variable arguments; the list form does the same work.
ptr secret_password_lookup_binary_sync(ptr schema, ptr cancellable, ptr error, ...) {
  REAL(secret_attributes_buildv, ptr(*)(ptr, va_list));
  REAL(secret_password_lookupv_binary_sync, ptr(*)(ptr, ptr, ptr, ptr));
  REAL(g_hash_table_unref, void (*)(ptr));
  va_list va;
  va_start(va, error);
  ptr attributes = real_secret_attributes_buildv(schema, va);
  va_end(va);
  stamp("secret_lookup.begin", NULL);
  ptr value = real_secret_password_lookupv_binary_sync(schema, attributes, cancellable, error);
  stamp("secret_lookup.end", NULL);
  // The table was created here, so it is released here, and only after the lookup has used it.
  real_g_hash_table_unref(attributes);
  return value;
}

int g_file_set_contents(const char* file, const char* contents, long length, ptr error) {
  REAL(g_file_set_contents, int (*)(const char*, const char*, long, ptr));
  // Only the last path component is written: /home/u/network.json appears as network.json. A name
  // without a slash is used whole.
  const char* base = file ? strrchr(file, '/') : NULL;
  stamp("write.begin", base ? base + 1 : file);
  int ok = real_g_file_set_contents(file, contents, length, error);
  stamp("write.end", base ? base + 1 : file);
  return ok;
}

int g_key_file_save_to_file(ptr keys, const char* file, ptr error) {
  REAL(g_key_file_save_to_file, int (*)(ptr, const char*, ptr));
  stamp("keyfile_save.begin", NULL);
  int ok = real_g_key_file_save_to_file(keys, file, error);
  stamp("keyfile_save.end", NULL);
  return ok;
}

// Opens a span that png_image_finish_read closes, so it also holds whatever the program does
// between the two calls.
int png_image_begin_read_from_memory(ptr image, const void* memory, size_t size) {
  REAL(png_image_begin_read_from_memory, int (*)(ptr, const void*, size_t));
  stamp("icon_decode.begin", NULL);
  return real_png_image_begin_read_from_memory(image, memory, size);
}

int png_image_finish_read(ptr image, const void* background, void* buffer, int stride, void* colormap) {
  REAL(png_image_finish_read, int (*)(ptr, const void*, void*, int, void*));
  int ok = real_png_image_finish_read(image, background, buffer, stride, colormap);
  stamp("icon_decode.end", NULL);
  return ok;
}

// Remembers one thread, noted when it is named, so that its join can be recognised; the flag says
// whether the id is valid.
static pthread_t context_thread;
static int context_named;

int pthread_setname_np(pthread_t thread, const char* name) {
  REAL(pthread_setname_np, int (*)(pthread_t, const char*));
  if (strcmp(name, "zov-context") == 0) {
    context_thread = thread;
    context_named = 1;
    stamp("context.thread", NULL);
  }
  return real_pthread_setname_np(thread, name);
}

int pthread_join(pthread_t thread, void** result) {
  REAL(pthread_join, int (*)(pthread_t, void**));
  // Joins first, so the stamp gives the moment the wait was over.
  int done = real_pthread_join(thread, result);
  if (context_named && pthread_equal(thread, context_thread)) {
    // Cleared because a thread id may be used again once its thread is joined; a later thread with
    // the same id is then not mistaken for this one.
    context_named = 0;
    stamp("context.joined", NULL);
  }
  return done;
}

// ---- the HTTP client ----

int curl_global_init(long flags) {
  REAL(curl_global_init, int (*)(long));
  stamp("curl_global_init.begin", NULL);
  int rc = real_curl_global_init(flags);
  stamp("curl_global_init.end", NULL);
  return rc;
}

// Brackets the loading of the default trust locations, and passes the result on unchanged.
int X509_STORE_set_default_paths(ptr store) {
  REAL(X509_STORE_set_default_paths, int (*)(ptr));
  stamp("trust_store.begin", NULL);
  int rc = real_X509_STORE_set_default_paths(store);
  stamp("trust_store.end", NULL);
  return rc;
}

// ---- the engine's content rules ----

void webkit_user_content_filter_store_save(ptr store, const char* id, ptr source, ptr cancellable, ptr callback,
                                           ptr data) {
  REAL(webkit_user_content_filter_store_save, void (*)(ptr, const char*, ptr, ptr, ptr, ptr));
  // Saving is asynchronous, so this marks only the start; the finish function below, called when
  // the result is collected, marks the end.
  stamp("content_rules.compile", NULL);
  real_webkit_user_content_filter_store_save(store, id, source, cancellable, callback, data);
}

ptr webkit_user_content_filter_store_save_finish(ptr store, ptr result, ptr error) {
  REAL(webkit_user_content_filter_store_save_finish, ptr(*)(ptr, ptr, ptr));
  stamp("content_rules.ready", NULL);
  return real_webkit_user_content_filter_store_save_finish(store, result, error);
}

// ---- work handed to the main thread ----

static pthread_t main_thread;

// Constructors of a preloaded library run on the initial thread, so the id taken here is the main
// thread's.
__attribute__((constructor)) static void note_main_thread(void) { main_thread = pthread_self(); }

// Every idle source added from another thread is one wake-up of the main loop at most.
unsigned g_idle_add_full(int priority, ptr function, ptr data, ptr notify) {
  REAL(g_idle_add_full, unsigned (*)(int, ptr, ptr, ptr));
  // Idle sources the main thread adds itself are not stamped. Each one from elsewhere gives a
  // line, so three queued before the loop gets round to them make three lines though one wake-up
  // may serve them all.
  if (!pthread_equal(pthread_self(), main_thread)) stamp("idle.from_other_thread", NULL);
  return real_g_idle_add_full(priority, function, data, notify);
}
