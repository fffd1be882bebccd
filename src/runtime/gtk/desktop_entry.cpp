#include "runtime/gtk/desktop_entry.h"

#include <gio/gio.h>

#include <system_error>

namespace zov::runtime::gtk {

namespace {

bool valid_scheme(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::string exec_quoted(const std::string& path) {
  // Inside double quotes the format reserves " ` $ \ (each escaped with a backslash) and % (doubled);
  // then the whole value is a string value, whose own escape for a backslash is doubling it.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else value += c;
  }
  return value;
}

std::string desktop_entry_text(const std::string& exe, const std::string& scheme) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ZOV\n"
         "Exec=" + exec_quoted(exe) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" + scheme + ";\n";
}

base::Result<void> register_scheme_handler(const std::string& app_id, const std::string& scheme) {
  if (!valid_scheme(scheme)) return base::fail("not a URL scheme: " + scheme);
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail("the program's own path is unknown: " + ec.message());
  std::string exe_text = exe.string();
  for (unsigned char c : exe_text)
    if (c < 32 || c == 127) return base::fail("the program's path cannot stand in a desktop entry");

  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail("the applications directory could not be made: " + ec.message());
  std::string name = app_id + ".desktop";
  std::filesystem::path file = dir / name;
  std::string text = desktop_entry_text(exe_text, scheme);
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), text.data(), gssize(text.size()), &error)) {
    std::string why = error->message;
    g_clear_error(&error);
    return base::fail(why);
  }
  // The default goes into the user's mimeapps.list, as xdg-mime would write it; other entries stay.
  std::string type = "x-scheme-handler/" + scheme;
  std::filesystem::path config = g_get_user_config_dir();
  std::filesystem::create_directories(config, ec);
  if (ec) return base::fail("the configuration directory could not be made: " + ec.message());
  std::filesystem::path list = config / "mimeapps.list";
  GKeyFile* keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string why = error->message;
    g_clear_error(&error);
    if (!missing) {
      g_key_file_unref(keys);
      return base::fail(list.string() + ": " + why);
    }
  }
  g_key_file_set_string(keys, "Default Applications", type.c_str(), name.c_str());
  gchar* added = g_key_file_get_string(keys, "Added Associations", type.c_str(), nullptr);
  std::string others = added ? added : "";
  g_free(added);
  if ((";" + others + ";").find(";" + name + ";") == std::string::npos)
    g_key_file_set_string(keys, "Added Associations", type.c_str(), (name + ";" + others).c_str());
  gboolean saved = g_key_file_save_to_file(keys, list.c_str(), &error);
  g_key_file_unref(keys);
  if (!saved) {
    std::string why = error->message;
    g_clear_error(&error);
    return base::fail(why);
  }
  return {};
}

}  // namespace zov::runtime::gtk
