// A first-in first-out queue of samples kept contiguous, so the mixer can
// walk it as a span. Taking from the front only moves an index; the storage
// is compacted once the taken part outweighs what is left.
#pragma once

#include <cstring>
#include <span>
#include <vector>

namespace rec {

class SampleQueue {
 public:
  std::size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  std::span<const float> view() const { return {data_.data() + head_, size()}; }

  void push_back(float x) { data_.push_back(x); }
  void append(std::span<const float> xs) { data_.insert(data_.end(), xs.begin(), xs.end()); }
  // Room for `n` more samples at the back, to be filled by the caller.
  float* grow(std::size_t n) {
    const std::size_t at = data_.size();
    data_.resize(at + n);
    return data_.data() + at;
  }

  // Drops the oldest `n` samples (at most all of them).
  void drop_front(std::size_t n) {
    head_ += n < size() ? n : size();
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ > size()) {
      const std::size_t left = size();
      std::memmove(data_.data(), data_.data() + head_, left * sizeof(float));
      data_.resize(left);
      head_ = 0;
    }
  }
  void clear() { drop_front(size()); }

 private:
  std::vector<float> data_;
  std::size_t head_ = 0;
};

}  // namespace rec
