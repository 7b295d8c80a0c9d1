#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes lent from a reader's buffer without a copy, and whoever keeps them past the call that
// handed them over.
//
// A run handed to a consumer together with its Lender lies in the lender's buffer and is
// valid during that call. A consumer that keeps a pointer to it (an output file that writes
// it later, with one writev for many runs) calls keep() first: the lender then calls the
// borrower's release_borrowed() before it changes a byte of its buffer, and the borrower ends
// every reference to lent bytes there.
class Borrower {
 public:
  virtual void release_borrowed() = 0;

 protected:
  ~Borrower() = default;
};

class Lender {
 public:
  // `borrower` keeps runs lent by this lender until its release_borrowed() is called. Two
  // borrowers are kept at a time: the first one stays, and another one takes the second
  // place, whose borrower gives its runs back at once.
  void keep(Borrower& borrower) {
    if (borrowers_[0] == &borrower || borrowers_[1] == &borrower) return;
    Borrower*& slot = borrowers_[0] == nullptr ? borrowers_[0] : borrowers_[1];
    if (slot != nullptr) slot->release_borrowed();
    slot = &borrower;
  }
  // The next bytes of the input from the read position on, `n` of them or all up to its end,
  // for a look at the start of a payload: consumes nothing, valid until the next operation
  // on the lender. REQUIRES: n <= 64 KiB.
  virtual std::span<const std::uint8_t> ahead(std::size_t n) = 0;

 protected:
  ~Lender() = default;
  // Before the lent bytes change: every borrower ends its references to them.
  void release_borrowers() {
    for (Borrower*& borrower : borrowers_) {
      if (borrower != nullptr) borrower->release_borrowed();
      borrower = nullptr;
    }
  }

 private:
  Borrower* borrowers_[2] = {};
};
