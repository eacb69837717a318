#pragma once
// The route table and the dispatch of a request to its resource handler.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/db/Catalogue.h"
#include "framework/http/HttpServer.h"
#include "framework/http/HttpTypes.h"
#include "framework/request/WebContext.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

enum class MethodFilter { Any, Get };

struct RouteEntry {
  const char* path;
  MethodFilter filter;
  // Handler names by method; "" where the route has none.
  const char* get;
  const char* put;
  const char* post;
  const char* del;
  // The status of the empty answer to a method the route has no handler for.
  int noHandlerStatus = 400;
};

// The 232 resource routes in the order of the action list ("/" is the default route).
const std::vector<RouteEntry>& RouteTable();

// What keeps a registry, a route table and a catalogue from working
// together: a handler registered twice, a handler no route names (a
// misspelling on either side shows this way), a description that does not
// build against the catalogue, and a read of the catalogue the description
// of the indexes cannot class (UndescribedReads). A route naming a handler
// that is not built is no problem: it answers as a method without handler
// until the handler comes. The program passes its own catalogue
// (Catalogue::Get()), which the descriptions' checks also read.
std::vector<std::string> RegistrationProblems(const HandlerRegistry& registry, const std::vector<RouteEntry>& routes,
                                              const Catalogue& catalogue);
// Throws std::runtime_error listing every problem; the server does not start.
void CheckRegistration(const HandlerRegistry& registry, const std::vector<RouteEntry>& routes,
                       const Catalogue& catalogue);

inline constexpr std::string_view kDefaultPage =
    "<html><head><title>API-Lumora Online</title></head><body>Web Server Application "
    "API-Lumora Online</body></html>";

class TWebModServer {
 public:
  // Serves the global registry's handlers by the route table; the program
  // checks the two and the catalogue against each other once, at its start
  // (CheckRegistration).
  explicit TWebModServer(Services& services);

  // Answers one request: the route's handler for the method, the route's
  // empty answer for a method without handler, or the default page. An error that escapes a
  // handler becomes a 500 page and a line on stderr naming the route.
  void Dispatch(const WebRequest& request, WebResponse& response);

  // The answer a request gets from its head alone, so that a client without
  // a valid key is answered before it sends its body and holds nothing: the
  // default page and the empty answer of a method without handler (no key is
  // checked for them), and the 401 envelope, which ends the connection, when
  // the route's handler checks the key and the key is wrong. A request with
  // a valid key for a handler: nullopt, its body is read and it is dispatched.
  std::optional<HeadAnswer> AnswerFromHead(const WebRequest& head) const;

  // What a whole request asks (its class in the line for slots), from its
  // handler's reach and its body, before its work starts: a request its
  // route answers at once (no handler for the method, a body that is JSON
  // and no object) is bounded. Reads are judged on the main connection's
  // description of its indexes, or on the one given (nullptr: not known).
  RequestClass ClassOf(const WebRequest& request) const;
  RequestClass ClassOf(const WebRequest& request, const TableIndexes* indexes) const;

  // A listener that serves this web module: its requests dispatched here,
  // answered from their heads and classed here, and the work in progress on
  // the data module's connections cut short when it stops. The program and
  // the tests both serve through it.
  std::unique_ptr<HttpServer> NewListener();

 private:
  struct Route {
    const RouteEntry* entry;
    const HandlerRegistry::Entry *get, *put, *post, *del;  // nullptr where it has none
  };
  // The route a request goes to and its handler for the method; nullptr
  // for the default route and for a method the route has no handler for.
  const Route* RouteOf(const WebRequest& request) const;
  static const HandlerRegistry::Entry* HandlerOf(const Route& route, const std::string& method);
  void RouteAction(const Route& route, const WebRequest& request, WebResponse& response);
  Services& services_;
  std::vector<Route> routes_;
  std::unordered_map<std::string, std::size_t> byPath_;  // lower-case path -> first route
};

std::string ErrorPage(std::string_view message);

}  // namespace lumora
