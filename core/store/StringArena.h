#pragma once

#include "base/LargeBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

// Strings back to back in one buffer, each found by where it ends: a string
// costs its bytes and one offset, with no allocation of its own.
class StringArena {
  public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

    void push_back(std::string_view s)
    {
        bytes_.append(s);
        ends_.push_back(bytes_.size());
    }
    // A string built in place: its bytes appended to bytes(), then end().
    std::string& bytes() { return bytes_; }
    // What was appended to bytes() since the last string ended.
    std::string_view unfinished() const
    {
        return std::string_view(bytes_).substr(ends_.empty() ? 0 : ends_.back());
    }
    void end() { ends_.push_back(bytes_.size()); }

    // Empties the arena and keeps its memory.
    void clear()
    {
        bytes_.clear();
        ends_.clear();
    }
    void reserve(std::size_t strings, std::size_t bytes)
    {
        ReserveLarge(ends_, strings);
        ReserveLarge(bytes_, bytes);
    }
    std::size_t memoryUsage() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::size_t); }

  private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

} // namespace hb
