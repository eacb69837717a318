#pragma once
// Resource handlers register themselves by their names; the route table names
// the handler of each method, so a route and its handler meet by name.
#include <string_view>

#include "framework/request/WebContext.h"

namespace lumora {

using ResourceHandler = void (*)(WebContext&);

// Registers a handler under its name (done at start-up by LUMORA_HANDLER).
bool RegisterHandler(std::string_view name, ResourceHandler handler);
// The handler of that name, or nullptr when it is not built.
ResourceHandler FindHandler(std::string_view name);

}  // namespace lumora

// Defines and registers a resource handler: LUMORA_HANDLER(GetNasabah) { ... }
#define LUMORA_HANDLER(Name)                                                   \
  static void Name(::lumora::WebContext& ctx);                                \
  [[maybe_unused]] static const bool Name##_registered =                      \
      ::lumora::RegisterHandler(#Name, &Name);                                \
  static void Name([[maybe_unused]] ::lumora::WebContext& ctx)
