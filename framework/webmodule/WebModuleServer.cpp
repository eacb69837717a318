#include "framework/webmodule/WebModuleServer.h"

#include <optional>
#include <set>
#include <stdexcept>

#include "framework/request/MyTemLib.h"
#include "framework/shapes/ReadReach.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

HandlerRegistry& HandlerRegistry::Global() {
  static HandlerRegistry r;
  return r;
}

void HandlerRegistry::add(std::string_view name, ResourceHandler handler, DescriptionCheck check,
                          HandlerReach reach) {
  addEntry(Entry{std::string(name), handler, check, reach});
}

void HandlerRegistry::add(std::string_view name, ResourceHandler handler, DescriptionCheck check,
                          BodilessReach reach) {
  addEntry(Entry{std::string(name), handler, check, nullptr, reach});
}

void HandlerRegistry::addEntry(Entry entry) {
  for (const auto& e : handlers_) {
    if (e.name == entry.name) {
      duplicates_.push_back(std::move(entry.name));
      return;
    }
  }
  handlers_.push_back(std::move(entry));
}

void HandlerRegistry::addDescription(std::string_view owner, DescriptionCheck check) {
  descriptions_.push_back(Entry{std::string(owner), nullptr, check});
}

ResourceHandler HandlerRegistry::find(std::string_view name) const {
  const Entry* e = entry(name);
  return e ? e->handler : nullptr;
}

const HandlerRegistry::Entry* HandlerRegistry::entry(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const auto& e : handlers_)
    if (e.name == name) return &e;
  return nullptr;
}

// Registration runs before main, one translation unit after another, on one
// thread; after that the registry is only read.
bool RegisterHandler(std::string_view name, ResourceHandler handler, DescriptionCheck check, HandlerReach reach) {
  HandlerRegistry::Global().add(name, handler, check, reach);
  return true;
}

bool RegisterHandler(std::string_view name, ResourceHandler handler, DescriptionCheck check, BodilessReach reach) {
  HandlerRegistry::Global().add(name, handler, check, reach);
  return true;
}

bool RegisterDescription(std::string_view owner, DescriptionCheck check) {
  HandlerRegistry::Global().addDescription(owner, check);
  return true;
}

ResourceHandler FindHandler(std::string_view name) { return HandlerRegistry::Global().find(name); }

std::vector<std::string> RegistrationProblems(const HandlerRegistry& registry, const std::vector<RouteEntry>& routes,
                                              const Catalogue& catalogue) {
  std::vector<std::string> problems;
  for (const auto& name : registry.duplicates())
    problems.push_back("handler " + name + " is registered twice");
  std::set<std::string, std::less<>> named;
  for (const auto& r : routes)
    for (const char* h : {r.get, r.put, r.post, r.del})
      if (*h) named.insert(h);
  for (const auto& e : registry.handlers())
    if (!named.contains(e.name))
      problems.push_back("handler " + e.name + " is named by no route of the route table");
  auto check = [&](const HandlerRegistry::Entry& e, const char* what) {
    if (!e.check) return;
    try {
      e.check();
    } catch (const std::exception& ex) {
      problems.push_back(std::string(what) + e.name + " does not match the catalogue: " + MessageOf(ex));
    }
  };
  for (const auto& e : registry.handlers()) check(e, "the description of ");
  for (const auto& e : registry.descriptions()) check(e, "a description used by ");
  for (auto& p : UndescribedReads(catalogue)) problems.push_back(std::move(p));
  return problems;
}

void CheckRegistration(const HandlerRegistry& registry, const std::vector<RouteEntry>& routes,
                       const Catalogue& catalogue) {
  const auto problems = RegistrationProblems(registry, routes, catalogue);
  if (problems.empty()) return;
  std::string text = "the route table and its handlers do not fit:";
  for (const auto& p : problems) text += "\n  " + p;
  throw std::runtime_error(text);
}

std::string ErrorPage(std::string_view message) {
  std::string escaped;
  for (char c : message) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return "<html><head><title>Internal Server Error</title></head><body><h1>Internal Server "
         "Error</h1><p>" +
         escaped + "</p></body></html>";
}

TWebModServer::TWebModServer(Services& services) : services_(services) {
  const HandlerRegistry& registry = HandlerRegistry::Global();
  for (const auto& e : RouteTable()) {
    routes_.push_back(Route{&e, registry.entry(e.get), registry.entry(e.put), registry.entry(e.post),
                            registry.entry(e.del)});
    byPath_.emplace(Lower(e.path), routes_.size() - 1);  // the first route of a path wins
  }
}

const TWebModServer::Route* TWebModServer::RouteOf(const WebRequest& request) const {
  // "/" counts as the empty path, which only the default route has.
  if (request.path == "/" || request.path.empty()) return nullptr;
  const auto it = byPath_.find(Lower(request.path));
  if (it == byPath_.end()) return nullptr;
  const Route& route = routes_[it->second];
  if (route.entry->filter != MethodFilter::Any && request.method != "GET") return nullptr;
  return &route;
}

const HandlerRegistry::Entry* TWebModServer::HandlerOf(const Route& route, const std::string& method) {
  // Compared exactly: "get" is no GET.
  if (method == "GET") return route.get;
  if (method == "PUT") return route.put;
  if (method == "POST") return route.post;
  if (method == "DELETE") return route.del;
  return nullptr;
}

namespace {

void DefaultPage(WebResponse& response) {
  response.status = 200;
  response.contentType = "text/html";
  response.setContent(std::string(kDefaultPage));
}

void NoHandlerAnswer(const RouteEntry& route, WebResponse& response) {
  response.status = route.noHandlerStatus;
  response.content.clear();
}

}  // namespace

void TWebModServer::Dispatch(const WebRequest& request, WebResponse& response) {
  if (const Route* route = RouteOf(request)) {
    RouteAction(*route, request, response);
    return;
  }
  DefaultPage(response);
}

// Every handler checks the key first (the writes and the sign-in after
// parsing the body, which changes nothing for a wrong key but the error page
// of a body that is JSON and no object, answered 401 here as well).
std::optional<HeadAnswer> TWebModServer::AnswerFromHead(const WebRequest& head) const {
  HeadAnswer answer;
  const Route* route = RouteOf(head);
  if (!route) {
    DefaultPage(answer.response);
    return answer;
  }
  if (!HandlerOf(*route, head.method)) {
    NoHandlerAnswer(*route->entry, answer.response);
    return answer;
  }
  if (CekAPIKEY(head.header("x-api-key"), head.header("Date"), services_.settings.apiSecret)) return std::nullopt;
  answer.response.contentType = std::string(kJsonContentType);
  answer.response.setContent(EmptyEnvelope(401, false, "Unauthorized!"));
  answer.endsConnection = true;
  return answer;
}

// The body is read as its handler will read it (below, and ParseBody): one
// without a Content-Length reads as none.
RequestClass TWebModServer::ClassOf(const WebRequest& request) const {
  // Reads are judged on what the main connection's database says of its
  // indexes: nothing until its first session has connected.
  const std::shared_ptr<const TableIndexes> indexes = services_.dm.MyCon2().indexes();
  return ClassOf(request, indexes.get());
}

RequestClass TWebModServer::ClassOf(const WebRequest& request, const TableIndexes* indexes) const {
  const Route* route = RouteOf(request);
  const HandlerRegistry::Entry* handler = route ? HandlerOf(*route, request.method) : nullptr;
  if (!handler) return RequestClass::kBounded;  // the default page, an empty answer
  if (handler->reachWithoutBody) return handler->reachWithoutBody(indexes);  // its body is not parsed for it
  if (!handler->reach) return RequestClass::kBounded;
  if (!request.hasContentLength || request.body.empty()) return handler->reach(nullptr, indexes);
  ParsedBody parsed = ParseBody(request.body);
  switch (parsed.status) {
    case ParsedBody::Status::Object:
      return handler->reach(&parsed.value, indexes);
    case ParsedBody::Status::NotJson: {
      static const JsonValue kNoKeys{JsonKind::Object, {}, {}, {}};
      return handler->reach(&kNoKeys, indexes);
    }
    case ParsedBody::Status::NotObject:
      break;  // the error page
  }
  return RequestClass::kBounded;
}

std::unique_ptr<HttpServer> TWebModServer::NewListener() {
  auto http = std::make_unique<HttpServer>([this](const WebRequest& rq, WebResponse& rs) { Dispatch(rq, rs); });
  http->SetHeadCheck([this](const WebRequest& head) { return AnswerFromHead(head); });
  http->SetClassifier([this](const WebRequest& rq) { return ClassOf(rq); });
  // Stopping cuts short what runs in the database for requests nobody will
  // be answered for, so Stop ends within its bound whatever runs.
  http->SetCancelWork([&dm = services_.dm](bool cancel, std::chrono::steady_clock::time_point by) {
    cancel ? dm.CancelWork(by) : dm.ResumeWork();
  });
  return http;
}

void TWebModServer::RouteAction(const Route& route, const WebRequest& request, WebResponse& response) {
  const HandlerRegistry::Entry* entry = HandlerOf(route, request.method);
  const ResourceHandler handler = entry ? entry->handler : nullptr;
  if (!handler) {
    NoHandlerAnswer(*route.entry, response);
    return;
  }
  // The web layer hands a handler the body only when the request declares a
  // Content-Length; a body sent otherwise (chunked) reads as empty.
  std::optional<WebRequest> withoutBody;
  if (!request.hasContentLength && !request.body.empty())
    withoutBody.emplace(WebRequest{request.method, request.path, request.headers, {}, false});
  WebContext ctx(withoutBody ? *withoutBody : request, response, services_);
  const std::string& method = request.method;
  try {
    handler(ctx);
  } catch (const AnswerAbandoned&) {
    throw;  // the listener's: no room for the answer (503), or nobody to answer
  } catch (const std::exception& e) {
    // What fails once its client has left, or while the server stops (a
    // statement ended in the database for that reason), is nobody's answer.
    if (response.client.Gone()) throw ClientGone();
    // The page names no database account and quotes no password of the
    // body; the log keeps the account for the operator.
    if (const auto* db = dynamic_cast<const DbError*>(&e)) {
      if (db->noRoom()) throw DatabaseFull(route.entry->path, LogMessage(ctx, e));
      response.failure = WebResponse::Failure{route.entry->path, LogMessage(ctx, e)};
    } else {
      LogFailure(method, route.entry->path, LogMessage(ctx, e));
    }
    response.status = 500;
    response.contentType = "text/html";
    response.setContent(ErrorPage(ClientMessage(ctx, e)));
  } catch (...) {
    LogFailure(method, route.entry->path, "unknown error");
    response.status = 500;
    response.contentType = "text/html";
    response.setContent(ErrorPage("unknown error"));
  }
}

}  // namespace lumora
