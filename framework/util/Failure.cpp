/*
 * Returns an error's stored whole message when it keeps one, otherwise what().
 */
#include "framework/util/Failure.h"

namespace lumora {

std::string MessageOf(const std::exception& e) {
  if (const auto* whole = dynamic_cast<const WholeMessage*>(&e)) return whole->message();
  return e.what();
}

}  // namespace lumora
