#include "framework/http/RefusalReport.h"

#include "framework/util/Log.h"

namespace lumora {

namespace {

const char* MessageOf(RefusalReport::Unkeyed kind) {
  switch (kind) {
    case RefusalReport::kTooLarge: return "request body larger than the limit";
    case RefusalReport::kCoding: return "transfer coding other than chunked";
    default: return "request head that is no HTTP";
  }
}

const char* CountedAs(RefusalReport::Unkeyed kind) {
  switch (kind) {
    case RefusalReport::kTooLarge: return "with a body larger than the limit";
    case RefusalReport::kCoding: return "with a transfer coding other than chunked";
    case RefusalReport::kOverLimits: return "with a head over the limits of its size and fields";
    case RefusalReport::kHeadMemory: return "while too many request head bytes were held";
    default: return "with a head that is no HTTP";
  }
}

// "error: N more requests refused <what> in S s: n with ..., m with ...", or
// nothing when none was counted.
template <class Counts, class Name>
std::string CountLine(const Counts& counts, std::string_view what, const std::string& seconds, Name name) {
  std::size_t total = 0;
  std::string kinds;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    total += counts[k];
    kinds += (kinds.empty() ? ": " : ", ") + std::to_string(counts[k]) + ' ' + name(k);
  }
  if (total == 0) return {};
  return "error: " + std::to_string(total) + " more requests refused " + std::string(what) + " in " + seconds + kinds;
}

}  // namespace

const char* RefusalReport::Message(Room kind) {
  switch (kind) {
    case kSlots: return "too many requests in progress";
    case kBodyMemory: return "too many request body bytes held at once";
    case kAnswerMemory: return "too many answer bytes waiting to be written";
    default: return "no thread for the request";
  }
}

void RefusalReport::Begin() {
  if (open_) return;
  open_ = true;
  since_ = Clock::now();
}

void RefusalReport::Count(std::size_t& counter) {
  std::lock_guard lock(mu_);
  Begin();
  ++counter;
}

template <class Counts>
bool RefusalReport::Sampled(Kinds<Counts>& kinds, std::size_t kind) {
  Begin();
  if (kinds.samples >= kSampleLines) {
    ++kinds.counts[kind];
    return false;
  }
  ++kinds.samples;
  return true;
}

void RefusalReport::RefusedRequest(Unkeyed kind, std::string_view method, std::string_view path) {
  {
    std::lock_guard lock(mu_);
    if (!Sampled(unkeyed_, kind)) return;
  }
  if (kind == kMalformed)
    LogLine("error: a request head that is no HTTP");
  else if (kind == kOverLimits)
    LogLine("error: a request head over the limits of its size and fields");
  else if (kind == kHeadMemory)
    LogLine("error: a request head refused: too many request head bytes held at once");
  else
    LogFailure(method, path, MessageOf(kind));
}

void RefusalReport::RefusedForRoom(Room kind, std::string_view method, std::string_view path) {
  {
    std::lock_guard lock(mu_);
    if (!Sampled(room_, kind)) return;
  }
  LogFailure(method, path, Message(kind));
}

void RefusalReport::Failed(std::string_view method, std::string_view route, std::string_view message) {
  std::string key = CutForLog(message, kLoggedMessage);
  {
    std::lock_guard lock(mu_);
    Begin();
    for (auto& [known, repeats] : failures_) {
      if (known != key) continue;
      ++repeats;
      return;
    }
    if (failures_.size() >= kFailureKinds) {
      ++otherFailures_;
      return;
    }
    failures_.emplace_back(std::move(key), 0);
  }
  LogFailure(method, route, message);
}

void RefusalReport::Flush(bool force) {
  std::string connections, unkeyed, room;
  std::vector<std::string> failed;
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    const auto elapsed = Clock::now() - since_;
    if (!force && elapsed < kInterval) return;
    const std::string seconds = std::to_string(std::chrono::ceil<std::chrono::seconds>(elapsed).count()) + " s";
    if (letGo_ + refused_ > 0)
      connections = "error: too many open connections: " + std::to_string(letGo_) +
                    " waiting connections closed to make room and " + std::to_string(refused_) + " refused in " +
                    seconds;
    unkeyed = CountLine(unkeyed_.counts, "before their key was checked", seconds,
                        [](std::size_t k) { return CountedAs(static_cast<Unkeyed>(k)); });
    room = CountLine(room_.counts, "for want of room", seconds,
                     [](std::size_t k) { return std::string("with ") + Message(static_cast<Room>(k)); });
    for (const auto& [message, repeats] : failures_)
      if (repeats > 0)
        failed.push_back("error: " + std::to_string(repeats) + " more requests failed the same way in " + seconds +
                         ": " + message);
    if (otherFailures_ > 0)
      failed.push_back("error: " + std::to_string(otherFailures_) + " more requests failed in " + seconds +
                       " with other database errors");
    failures_.clear();
    otherFailures_ = 0;
    letGo_ = refused_ = 0;
    unkeyed_ = {};
    room_ = {};
    open_ = false;
  }
  if (!connections.empty()) LogLine(connections);
  if (!unkeyed.empty()) LogLine(unkeyed);
  if (!room.empty()) LogLine(room);
  for (const auto& line : failed) LogLine(line);
}

}  // namespace lumora
