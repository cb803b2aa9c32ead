#pragma once
#include <cstddef>
#include <vector>

// An output buffer of n elements pre-filled with a marker value, followed by one guard
// element holding the same marker. After a kernel ran, intact() says whether the guard
// is still untouched, and untouched(i) whether element i was left alone.
template <typename T>
class Guarded {
public:
    Guarded(std::size_t n, T marker) : marker_(marker), v_(n + 1, marker) {}
    T* data() { return v_.data(); }
    T operator[](std::size_t i) const { return v_[i]; }
    std::size_t size() const { return v_.size() - 1; }
    bool intact() const { return v_.back() == marker_; }
    bool untouched(std::size_t i) const { return v_[i] == marker_; }
    std::vector<T> values() const { return std::vector<T>(v_.begin(), v_.end() - 1); }

private:
    T marker_;
    std::vector<T> v_;
};
