#pragma once
// Resource handlers register themselves by their names; the route table names
// the handler of each method, so a route and its handler meet by name. A
// handler that runs a description registers a check with it: at start-up every
// description is built against the catalogue, so a misspelt query, field,
// table or column stops the start instead of failing a request in production.
// Every handler also registers its reach: how far a request to it reads,
// told from the request before its work starts (its class in the line for
// slots).
#include <string>
#include <string_view>
#include <vector>

#include "framework/request/WebContext.h"

namespace lumora {

class TableIndexes;

using ResourceHandler = void (*)(WebContext&);
// Builds a description and checks it against the catalogue; throws with the
// reason when it does not match.
using DescriptionCheck = void (*)();
// How far a request to a handler reaches, from its body as the handler reads
// it: nullptr when the request has none; text that is no JSON reads as an
// object without keys, as the handlers read it. (JSON that is no object never
// gets here: every handler whose reach reads the body answers it at once with
// the error page.) A read is judged on the main connection's description of
// its indexes (nullptr while it is not known; see ReachThroughIndexes).
using HandlerReach = RequestClass (*)(const JsonValue* body, const TableIndexes* indexes);
// How far every request to a handler reaches whatever its body, told from
// the handler's description and the indexes alone (a write's: its
// description names the rows it changes). Such a request's body, up to the
// body limit, is not parsed once more only to be classed.
using BodilessReach = RequestClass (*)(const TableIndexes* indexes);
// A handler with code of its own states its reach with its name, so none is
// taken for a look-up by default: one that reads or writes rows a body
// chooses judges them as the described reads are judged (ReachOfQuery).

// The reach of a described handler: the ReachOf overload of its
// description's type, told without the body when that overload takes none.
template <class Description, const Description& (*Describe)()>
auto ReachOfDescription() {
  if constexpr (requires(const TableIndexes* indexes) { ReachOf(Describe(), indexes); }) {
    return static_cast<BodilessReach>([](const TableIndexes* indexes) { return ReachOf(Describe(), indexes); });
  } else {
    return static_cast<HandlerReach>(
        [](const JsonValue* body, const TableIndexes* indexes) { return ReachOf(Describe(), body, indexes); });
  }
}

class HandlerRegistry {
 public:
  // The registry LUMORA_HANDLER and its siblings fill before main runs.
  static HandlerRegistry& Global();

  // A second handler of the same name is not taken; it is remembered so the
  // start-up check can name it.
  void add(std::string_view name, ResourceHandler handler, DescriptionCheck check = nullptr,
           HandlerReach reach = nullptr);
  void add(std::string_view name, ResourceHandler handler, DescriptionCheck check, BodilessReach reach);
  // A description a handler uses besides its own (shared row keys, a route's
  // second query), checked at start-up under its owner's name.
  void addDescription(std::string_view owner, DescriptionCheck check);

  struct Entry {
    std::string name;
    ResourceHandler handler = nullptr;
    DescriptionCheck check = nullptr;
    // How far its requests reach: told from the body, or without it.
    HandlerReach reach = nullptr;
    BodilessReach reachWithoutBody = nullptr;
  };
  // The handler of that name, or nullptr when it is not built.
  ResourceHandler find(std::string_view name) const;
  const Entry* entry(std::string_view name) const;
  const std::vector<Entry>& handlers() const { return handlers_; }
  const std::vector<Entry>& descriptions() const { return descriptions_; }
  const std::vector<std::string>& duplicates() const { return duplicates_; }

 private:
  void addEntry(Entry entry);

  std::vector<Entry> handlers_;
  std::vector<Entry> descriptions_;
  std::vector<std::string> duplicates_;
};

// Registers a handler in the global registry (done before main by the macros below).
bool RegisterHandler(std::string_view name, ResourceHandler handler, DescriptionCheck check, HandlerReach reach);
bool RegisterHandler(std::string_view name, ResourceHandler handler, DescriptionCheck check, BodilessReach reach);
bool RegisterDescription(std::string_view owner, DescriptionCheck check);
// The handler of that name in the global registry, or nullptr.
ResourceHandler FindHandler(std::string_view name);

}  // namespace lumora

// Defines and registers a resource handler with code of its own and how far
// a request to it reaches (a HandlerReach, or a BodilessReach for one whose
// class does not depend on its body):
//   LUMORA_HANDLER(DeleteTrust, TrustDeleteReach) { ... }
//   LUMORA_HANDLER(GetKreNominatif, KreNominatifReach) { ... }
#define LUMORA_HANDLER(Name, Reach)                                            \
  static void Name(::lumora::WebContext& ctx);                                \
  [[maybe_unused]] static const bool Name##_registered =                      \
      ::lumora::RegisterHandler(#Name, &Name, nullptr, Reach);                \
  static void Name([[maybe_unused]] ::lumora::WebContext& ctx)

// Defines a handler that runs a description with its shape's engine. The
// body builds the description once; it is checked at start-up (through the
// CheckDescription overload of its type, framework/shapes) and kept, and a
// request's reach is told from it (the ReachOf overload of its type; see
// ReachOfDescription):
//   LUMORA_READ(GetFazztrans) { return {.query = "MyQfazztrans", ...}; }
//   LUMORA_WRITE(CreateTabNonSms) { return Insert("tab_non_sms", {...}); }
#define LUMORA_DESCRIBED_HANDLER(Type, Run, Name)                              \
  static Type Name##_describe();                                              \
  [[maybe_unused]] static const Type& Name##_description() {                  \
    static const Type description = Name##_describe();                        \
    return description;                                                       \
  }                                                                           \
  static void Name(::lumora::WebContext& ctx) { Run(ctx, Name##_description()); } \
  [[maybe_unused]] static const bool Name##_registered = ::lumora::RegisterHandler( \
      #Name, &Name, [] { ::lumora::CheckDescription(Name##_description()); }, \
      ::lumora::ReachOfDescription<Type, &Name##_description>());              \
  static Type Name##_describe()

#define LUMORA_READ(Name) LUMORA_DESCRIBED_HANDLER(::lumora::ReadRoute, ::lumora::FilteredTableRead, Name)
#define LUMORA_WRITE(Name) LUMORA_DESCRIBED_HANDLER(::lumora::Write, ::lumora::RunWrite, Name)

// A description a handler with code of its own reads (row keys of a second
// query, a shared read): built and checked at start-up under the owner's
// name, then read with Name():
//   LUMORA_DESCRIPTION(RowKeys, KretransKeys, "GetKretrans") { return RowKeys::ByType(...); }
#define LUMORA_DESCRIPTION(Type, Name, Owner)                                 \
  static Type Name##_describe();                                              \
  [[maybe_unused]] static const Type& Name() {                                \
    static const Type description = Name##_describe();                        \
    return description;                                                       \
  }                                                                           \
  [[maybe_unused]] static const bool Name##_registered = ::lumora::RegisterDescription( \
      Owner, [] { ::lumora::CheckDescription(Name()); });                      \
  static Type Name##_describe()
