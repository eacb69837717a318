#pragma once
// Memory left free in the process the way freed answers leave it, for the
// tests of giving memory back.
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumora::test {

// Free memory left in memory between pieces still in use, as freed answers
// leave it: `mib` MiB of pieces freed, every other one of twice as many.
class Holes {
 public:
  explicit Holes(std::size_t mib) {
    for (std::size_t i = 0; i < mib * 4; ++i) {
      void* piece = std::malloc(kPiece);
      std::memset(piece, 1, kPiece);
      pieces_.push_back(piece);
    }
    for (std::size_t i = 0; i < pieces_.size(); i += 2) {
      std::free(pieces_[i]);
      pieces_[i] = nullptr;
    }
  }
  ~Holes() {
    for (void* piece : pieces_) std::free(piece);
  }

 private:
  static constexpr std::size_t kPiece = 512 * 1024;  // below the size mapped on its own
  std::vector<void*> pieces_;
};

}  // namespace lumora::test
