// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pipes/asio.h"

namespace kelomar::relay {

// One WebSocket message as the relay reads and forwards it: its bytes lie in
// one or more blocks that never move once written, so a message is read
// straight into place and written from there in one gather write, however
// big it is and however it was framed. The first block is kept from message
// to message (clear()): a connection whose messages fit in it allocates
// nothing per message. A bigger message takes more blocks, each as big as
// the reader says is still to come.
//
// Threading: none of its own; it goes from one strand to another with the
// message. Move-only.
class MessageBuffer {
  public:
    // `firstBlock`: the size of the first block, allocated on first use.
    explicit MessageBuffer(std::size_t firstBlock) : firstBlock_(firstBlock) {}

    std::size_t firstBlock() const { return firstBlock_; }
    std::size_t size() const { return size_; }
    // Bytes allocated, used or not.
    std::size_t capacity() const;

    // Room for the next read: what the last block has left, or else a new
    // block of `wanted` bytes (of firstBlock() when it is the first).
    asio::mutable_buffer prepare(std::size_t wanted);
    // `bytes` of the room prepare() gave were read.
    void commit(std::size_t bytes);

    // The message, one buffer per block in use; valid until the next change.
    std::span<const asio::const_buffer> data();

    // Empties it for the next message, keeping the first block.
    void clear();
    // Empties it and frees every block.
    void release();

  private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity;
        std::size_t used;
    };

    std::size_t firstBlock_;
    std::size_t size_ = 0;
    std::vector<Block> blocks_;
    std::vector<asio::const_buffer> view_;  // what data() hands out
};

}  // namespace kelomar::relay
