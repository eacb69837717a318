#include "framework/request/WebContext.h"

#include <algorithm>

namespace lumora {

void ResultArray::NewPiece() {
  const bool first = pieces_.empty() && !onDisk_;
  // A row larger than a piece grew the last one past the room it took.
  std::size_t grown = 0;
  if (!first) {
    const std::size_t used = onDisk_ ? staging_.size() : pieces_.back().capacity();
    grown = used > counted_ ? used - counted_ : 0;
  }
  if (response_ && !first && response_->client.Gone()) throw ClientGone();
  if (onDisk_) {
    file_->Append(staging_);
    staging_.clear();
  }
  AnswerShare::Where where = AnswerShare::Where::kMemory;
  const auto gone = [this] { return response_->client.Gone(); };
  if (response_) where = response_->share.Grow(kPiece + grown, first, gone);
  if (where == AnswerShare::Where::kDisk && !onDisk_) {
    try {
      file_ = std::make_unique<AnswerFile>();
    } catch (const std::exception&) {
      // No file to be had (no temporary folder, no descriptor left): the
      // answer waits for room in memory instead, as with no disk at all.
      response_->share.WithoutDisk();
      where = response_->share.Grow(kPiece + grown, first, gone);
    }
  }
  if (where == AnswerShare::Where::kDisk && !onDisk_) {
    onDisk_ = true;
    staging_.reserve(kPiece);
    pieces_.emplace_back();  // stands for the pieces on disk while it grows
  }
  if (onDisk_) {
    counted_ = kPiece;
    return;
  }
  pieces_.emplace_back();
  pieces_.back().reserve(kPiece);
  counted_ = pieces_.back().capacity();
}

std::string ResultArray::text() const {
  std::string s;
  const std::size_t inMemory = onDisk_ ? pieces_.size() - 1 : pieces_.size();
  for (std::size_t i = 0; i < inMemory; ++i) s += pieces_[i];
  if (file_) s += file_->Read(0, file_->size());
  if (onDisk_) s += staging_;
  return s;
}

void ResultArray::MoveInto(WebResponse& response) {
  if (onDisk_) {
    file_->Append(staging_);
    pieces_.pop_back();
  }
  for (auto& piece : pieces_) response.content.push_back(std::move(piece));
  if (file_) {
    response.fileAt = response.content.size();
    response.file = std::move(file_);
  }
  pieces_.clear();
  std::string().swap(staging_);
  onDisk_ = false;
  count_ = counted_ = 0;
}

}  // namespace lumora
