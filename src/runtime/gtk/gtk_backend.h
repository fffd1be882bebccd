#pragma once
// The desktop backend on GTK3 and WebKitGTK 4.1. No GTK or WebKit header is seen from here.
#include <memory>

#include "runtime/backend.h"

namespace zov::runtime::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace zov::runtime::gtk
