/*
 * Shows one tray icon over the session bus and passes the host's clicks and menu choices back to
 * two callbacks. SniTray::create exports the item object and its menu and starts watching for a
 * tray host, but nothing shows until set_visible(true) has publish() take a bus name and register
 * it with the watcher. Hiding releases that name again. The host's calls arrive in on_method,
 * on_get and on_item_activated, which all work on the one heap-allocated State through a raw
 * pointer, so State undoes its registrations when it dies. Properties are read from State's fields
 * on demand, so a change means setting the field first and emitting the signal after.
 */
#include "runtime/gtk/sni_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace zov::runtime::gtk {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Used twice and must agree: the dbusmenu server exports the menu here, and the Menu property
// tells the host to look here.
constexpr const char* menu_path = "/StatusNotifierItem/Menu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// The StatusNotifierItem D-Bus interface that tray hosts speak.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

bool tray_in_use = false;  // one item per connection: the path is fixed by the protocol

// Takes over the error: the text is copied out before the error that owns it is freed. A null
// error gives the fallback. The caller's own pointer is left dangling, so callers return straight
// after.
std::string take_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// Asks the bus daemon rather than the watcher itself. A failed call, or one with no answer within
// 2000 ms, counts as no tray, and the calling thread blocks meanwhile.
bool watcher_present(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  // GVariant writes a "b" as a gboolean, which is as wide as an int, so a C++ bool here would be
  // overrun.
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

// A plain icon for a tray without one of its own: the desk's colours, a light ring on dark.
Icon fallback_icon() {
  Icon icon{22, 22, {}};
  icon.rgba.resize(22 * 22 * 4);
  for (int y = 0; y < 22; ++y) {
    for (int x = 0; x < 22; ++x) {
      // 10.5 is the middle of pixels 0 to 21. Along row 10, x = 0 gives d2 = 110.5 and stays
      // outside, x = 1 gives 90.5 and is ring, x = 4 gives 42.5 and is the dark inside.
      double dx = x - 10.5, dy = y - 10.5, d2 = dx * dx + dy * dy;
      std::uint8_t* p = &icon.rgba[std::size_t(y * 22 + x) * 4];
      bool ring = d2 <= 110 && d2 >= 50, inside = d2 < 50;
      p[0] = ring ? 0x4f : 0x06;
      p[1] = ring ? 0xd1 : 0x05;
      p[2] = ring ? 0xc5 : 0x0c;
      // Pixels outside the ring carry the dark colour too, but alpha 0 hides them.
      p[3] = (ring || inside) ? 255 : 0;
    }
  }
  return icon;
}

}  // namespace

// For example, "Save && _Quit &Now" becomes "Save & __Quit Now". The result suits both dbusmenu
// and GTK mnemonic labels, as both read a doubled "_" as a plain one.
std::string menu_label(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // The bounds check makes an "&" at the very end a lone one, which is dropped.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        // Steps over the second "&" so it cannot start another pair: "&&&&" gives "&&".
        ++i;
      }
      continue;
    }
    // dbusmenu reads "_" as its own mnemonic mark; doubled it stands for itself.
    if (text[i] == '_') out += '_';
    out += text[i];
  }
  return out;
}

std::string argb_pixels(const Icon& icon) {
  std::string out;
  // A buffer that does not match its stated size gives an empty string, which pixmap() turns into
  // an empty list of images instead of a wrongly sized one.
  if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return out;
  out.resize(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Working byte by
    // byte keeps the order the same whatever the machine's endianness.
    out[i] = char(icon.rgba[i + 3]);
    out[i + 1] = char(icon.rgba[i]);
    out[i + 2] = char(icon.rgba[i + 1]);
    out[i + 3] = char(icon.rgba[i + 2]);
  }
  return out;
}

// GDBus, the name watch and the menu signals all keep this object's address, so it must stay where
// it was allocated. Moving the unique_ptr that holds it is fine, moving the State itself is not.
struct SniTray::State {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  // Lets publish() skip a second request for the name, and tells withdraw() whether there is one
  // to release.
  bool name_owned = false;
  bool visible = false;     // meant to show
  bool registered = false;  // the watcher running now took it
  std::string id;
  std::string title;
  std::string tooltip;
  bool item_is_menu = false;
  Icon icon;
  std::string pixels;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  // Borrowed pointers: the root menu item holds the references, so these are good as long as root
  // is.
  std::map<std::string, DbusmenuMenuitem*> items;
  std::vector<std::pair<std::string, std::string>> texts;  // id and text, in menu order
  GtkWidget* popup = nullptr;                              // the menu a host's ContextMenu asks for
  Click on_click;
  Menu on_menu;
  bool counted = false;  // holds the one tray of this process

  // Also what a half-made tray gives back when create fails part way.
  ~State() {
    // The watch goes first, so that no returning host can publish a dying tray. The bus goes last,
    // because withdraw() and the unregistering still need it. Ids of 0 and null pointers mark
    // steps that create did not reach.
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (popup) gtk_widget_destroy(popup);
    withdraw();
    if (object_id) g_dbus_connection_unregister_object(bus, object_id);
    if (root) g_object_unref(root);
    if (menu_server) g_object_unref(menu_server);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    if (counted) tray_in_use = false;
  }

  // Returns a floating variant for GDBus to take over. The builder knows its type from the start,
  // so a list with no image is still a valid a(iiay).
  GVariant* pixmap() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!pixels.empty()) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", gint32(icon.width), gint32(icon.height), bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Each value must have exactly the type item_xml declares for it. A null return means an unknown
  // name, which on_get turns into a D-Bus error.
  GVariant* property(const char* name) const {
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    // A tooltip, when there is one, stands in for the title. That is why set_tooltip announces a
    // new title as well.
    if (n == "Title") return g_variant_new_string(tooltip.empty() ? title.c_str() : tooltip.c_str());
    if (n == "Status") return g_variant_new_string(visible ? "Active" : "Passive");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmap();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(item_is_menu);
    if (n == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  // The null destination broadcasts the signal. It carries no new value except for NewStatus, so
  // hosts read the property back.
  void emit(const char* signal, GVariant* args = nullptr) {
    if (!bus) return;
    g_dbus_connection_emit_signal(bus, nullptr, item_path, item_interface, signal, args, nullptr);
  }

  // Two steps: own a bus name, then give that name to the watcher. It can be called again after a
  // host restart, when the name is still held and only the second step is repeated. Both steps
  // block the caller while they wait for a reply.
  base::Result<void> publish() {
    if (!watcher_present(bus)) return base::fail(no_tray_text);
    GError* error = nullptr;
    if (!name_owned) {
      // DO_NOT_QUEUE: the name is ours alone, or the call says why not.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      if (!reply) return base::fail(take_text(error, "the tray's bus name was not granted"));
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
      // 1 means the name was just granted and 4 that this connection already had it. 2 (queued)
      // and 3 (owned by another) both count as taken.
      if (code != 1 && code != 4) return base::fail("the tray's bus name is taken");
      // Stays set even if the registration below fails, so a later try goes straight to
      // registering and withdraw() still knows to give the name back.
      name_owned = true;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, watcher_name, watcher_path, watcher_name,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return base::fail(take_text(error, "the tray did not take the icon"));
    g_variant_unref(reply);
    registered = true;
    return {};
  }

  // For hosts that ask the item to show its menu instead of reading it over dbusmenu.
  void show_menu(int x, int y) {
    // The menu is rebuilt on each request, so it has the latest texts. The previous one is kept
    // until now or until State is destroyed.
    if (popup) gtk_widget_destroy(popup);
    popup = gtk_menu_new();
    for (const auto& [item_id, text] : texts) {
      GtkWidget* mi = gtk_menu_item_new_with_mnemonic(menu_label(text).c_str());
      // The menu item owns this copy of the id and frees it with itself, so it does not depend on
      // the entry in texts.
      g_object_set_data_full(G_OBJECT(mi), "zov-item", g_strdup(item_id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         auto* st = static_cast<State*>(data);
                         const char* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zov-item"));
                         if (chosen && st->on_menu) st->on_menu(chosen);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), mi);
    }
    gtk_widget_show_all(popup);
    GdkWindow* root_window = gdk_get_default_root_window();
    // A rectangle of one pixel at the point the host sent, in root window coordinates. The menu's
    // top left corner is laid on it.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), root_window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  // Runs on hiding and from the destructor. registered is cleared even when there is no name to
  // release.
  void withdraw() {
    registered = false;
    if (!name_owned) return;
    // The watcher drops an item whose name has gone.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    name_owned = false;
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  gint32 x = 0, y = 0;
  // Only these two calls are read as a pair of integers. Scroll carries an integer and a string,
  // so the same format would not fit it. Scroll and SecondaryActivate are answered and otherwise
  // ignored.
  if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "ContextMenu") == 0)
    g_variant_get(parameters, "(ii)", &x, &y);
  // Answered before the callback runs, so the host does not wait on whatever a click sets off.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 && s->on_click) s->on_click();
  if (g_strcmp0(method, "ContextMenu") == 0) s->show_menu(x, y);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                 gpointer data) {
  GVariant* v = static_cast<SniTray::State*>(data)->property(name);
  // GDBus requires an error to be set whenever a getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

// There is no setter because item_xml declares the properties read-only.
const GDBusInterfaceVTable item_vtable = {on_method, on_get, nullptr, {nullptr}};

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  for (const auto& [id, mi] : s->items) {
    // dbusmenu reports only the item object, so its id is found by comparing pointers.
    if (mi == item) {
      if (s->on_menu) s->on_menu(id);
      return;
    }
  }
}

}  // namespace

base::Result<std::unique_ptr<SniTray>> SniTray::create(const TraySpec& spec, Click on_click, Menu on_menu) {
  if (tray_in_use) return base::fail("this desktop shows one tray icon per program");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return base::fail(take_text(error, "no session bus"));
  if (!watcher_present(bus)) {
    // State does not own the connection yet, so it is released by hand. After State takes it, an
    // early return leaves the cleaning up to ~State.
    g_object_unref(bus);
    return base::fail(no_tray_text);
  }
  auto s = std::make_unique<State>();
  s->bus = bus;
  s->id = spec.id;
  s->title = spec.title;
  s->tooltip = spec.tooltip;
  s->item_is_menu = spec.menu_on_left_click;
  s->icon = spec.icon ? *spec.icon : fallback_icon();
  s->pixels = argb_pixels(s->icon);
  s->on_click = std::move(on_click);
  s->on_menu = std::move(on_menu);
  // The serial gives a tray made after an earlier one a fresh name: process 4242 uses
  // org.kde.StatusNotifierItem-4242-1, then org.kde.StatusNotifierItem-4242-2.
  static int serial = 0;
  s->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);

  s->node = g_dbus_node_info_new_for_xml(item_xml, &error);
  if (!s->node) return base::fail(take_text(error, "the tray's interface could not be read"));
  s->object_id =
      g_dbus_connection_register_object(bus, item_path, s->node->interfaces[0], &item_vtable, s.get(), nullptr, &error);
  if (!s->object_id) return base::fail(take_text(error, "the tray icon could not be offered"));

  s->menu_server = dbusmenu_server_new(menu_path);
  s->root = dbusmenu_menuitem_new();
  for (const auto& item : spec.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), s.get());
    dbusmenu_menuitem_child_append(s->root, mi);
    s->items[item.id] = mi;
    // The text is kept as given, because show_menu converts it itself. Converting twice would turn
    // "a_b" into "a____b".
    s->texts.emplace_back(item.id, item.text);
    g_object_unref(mi);  // the root holds it
  }
  dbusmenu_server_set_root(s->menu_server, s->root);

  // A tray host that starts (or restarts) later gets the icon again while it is meant to show.
  s->watch_id = g_bus_watch_name_on_connection(
      bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* st = static_cast<State*>(data);
        // The watch also reports a host that is already running, and visible is still false then,
        // so a new tray stays hidden. The result is dropped as there is no caller to give it to.
        if (st->visible) (void)st->publish();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->registered = false; }, s.get(),
      nullptr);
  // Set only once nothing more can fail, so a create that failed does not block the next one.
  tray_in_use = true;
  s->counted = true;
  return std::unique_ptr<SniTray>(new SniTray(std::move(s)));
}

SniTray::SniTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

SniTray::~SniTray() = default;

void SniTray::set_tooltip(const std::string& text) {
  state_->tooltip = text;
  state_->emit("NewToolTip");
  state_->emit("NewTitle");
}

base::Result<void> SniTray::set_visible(bool visible) {
  State& s = *state_;
  if (visible) {
    // visible changes only after the tray has taken the icon, so a failed first show leaves the
    // tray hidden and a later host does not bring it up.
    auto shown = s.publish();
    if (!shown) return shown;
    s.visible = true;
    s.emit("NewStatus", g_variant_new("(s)", "Active"));
    return {};
  }
  // Cleared first, so the name watch will not publish again, and announced while the name is still
  // owned.
  s.visible = false;
  s.emit("NewStatus", g_variant_new("(s)", "Passive"));
  s.withdraw();
  return {};
}

bool SniTray::is_visible() const { return state_->visible && state_->registered; }

base::Result<void> SniTray::set_item_text(const std::string& item_id, const std::string& text) {
  auto it = state_->items.find(item_id);
  if (it == state_->items.end()) return base::fail("no tray menu item " + item_id);
  // The text lives in two places: the dbusmenu item for hosts that read the menu themselves, and
  // texts for the popup that show_menu builds. Both must change together.
  dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(text).c_str());
  for (auto& [id, kept] : state_->texts) {
    if (id == item_id) kept = text;
  }
  return {};
}

}  // namespace zov::runtime::gtk
