#include "framework/webmodule/WebModuleServer.h"

#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

namespace lumora {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, ResourceHandler, std::less<>>& Registry() {
  static std::map<std::string, ResourceHandler, std::less<>> r;
  return r;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool RegisterHandler(std::string_view name, ResourceHandler handler) {
  std::lock_guard lock(RegistryMutex());
  Registry().emplace(std::string(name), handler);
  return true;
}

ResourceHandler FindHandler(std::string_view name) {
  if (name.empty()) return nullptr;
  std::lock_guard lock(RegistryMutex());
  const auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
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
  for (const auto& e : RouteTable()) {
    routes_.push_back(Route{&e, FindHandler(e.get), FindHandler(e.put), FindHandler(e.post),
                            FindHandler(e.del)});
    byPath_.emplace(Lower(e.path), routes_.size() - 1);  // the first route of a path wins
  }
}

void TWebModServer::Dispatch(const WebRequest& request, WebResponse& response) {
  // "/" counts as the empty path, which only the default route has.
  if (request.path != "/" && !request.path.empty()) {
    const auto it = byPath_.find(Lower(request.path));
    if (it != byPath_.end()) {
      const Route& r = routes_[it->second];
      if (r.entry->filter == MethodFilter::Any || request.method == "GET") {
        RouteAction(r, request, response);
        return;
      }
    }
  }
  response.status = 200;
  response.contentType = "text/html";
  response.setContent(std::string(kDefaultPage));
}

void TWebModServer::RouteAction(const Route& r, const WebRequest& request, WebResponse& response) {
  ResourceHandler h = nullptr;
  const std::string& m = request.method;  // compared exactly: "get" is no GET
  if (m == "GET")
    h = r.get;
  else if (m == "PUT")
    h = r.put;
  else if (m == "POST")
    h = r.post;
  else if (m == "DELETE")
    h = r.del;
  if (!h) {
    const std::string_view path = r.entry->path;
    response.status = (path == "/sync_tabel" || path == "/sys_pesan") ? 200 : 400;
    response.content.clear();
    return;
  }
  // The web layer hands a handler the body only when the request declares a
  // Content-Length; a body sent otherwise (chunked) reads as empty.
  std::optional<WebRequest> withoutBody;
  if (!request.hasContentLength && !request.body.empty())
    withoutBody.emplace(WebRequest{request.method, request.path, request.headers, {}, false});
  WebContext ctx(withoutBody ? *withoutBody : request, response, services_);
  try {
    h(ctx);
  } catch (const std::exception& e) {
    std::cerr << "error: " << m << ' ' << r.entry->path << ": " << e.what() << std::endl;
    response.status = 500;
    response.contentType = "text/html";
    response.setContent(ErrorPage(e.what()));
  } catch (...) {
    std::cerr << "error: " << m << ' ' << r.entry->path << ": unknown error" << std::endl;
    response.status = 500;
    response.contentType = "text/html";
    response.setContent(ErrorPage("unknown error"));
  }
}

}  // namespace lumora
