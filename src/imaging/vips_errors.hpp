// libvips keeps one error text for the whole process, and any libvips call
// may add to it (a decode that goes well leaves its warnings there): a text
// read while other items ran may hold theirs, or theirs may have taken it.
// Work whose failure must read its own text runs through
// `with_own_vips_errors`: side by side with other such work first, and when
// libvips failed in it, once more alone, from a cleared text, so that what
// it then reports is only its own.
#pragma once

#include <cstdint>
#include <string>

namespace vantel::imaging {

namespace detail {
// Held while work runs side by side with other work.
class SideBySide {
 public:
  SideBySide();
  ~SideBySide();
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;
};
// Held while work runs alone: waits for the work already running (work that
// would start meanwhile waits for it), then clears libvips' text.
class Alone {
 public:
  Alone();
  ~Alone();
  Alone(const Alone&) = delete;
  Alone& operator=(const Alone&) = delete;
};
// How many texts this thread took from libvips so far.
std::uint64_t vips_texts_taken_here();
// The text libvips holds now (then cleared), counted as taken by this thread.
std::string take_vips_text();
}  // namespace detail

// Runs `work` (answering a Result) as said above; never nested.
template <class F>
auto with_own_vips_errors(F&& work) -> decltype(work()) {
  const std::uint64_t before = detail::vips_texts_taken_here();
  {
    detail::SideBySide turn;
    auto done = work();
    if (done || detail::vips_texts_taken_here() == before) return done;
  }
  detail::Alone turn;
  return work();
}

}  // namespace vantel::imaging
