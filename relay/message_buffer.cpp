// SPDX-License-Identifier: Apache-2.0
#include "message_buffer.h"

#include <algorithm>

namespace kelomar::relay {

// Holds a message in a list of heap blocks of which only the last takes new bytes. prepare()
// offers its free room, commit() records how much was filled, and data() lists the filled parts in
// order. Growing the list moves the Block records, not the bytes they own.
std::size_t MessageBuffer::capacity() const {
    std::size_t total = 0;
    for (const Block& block : blocks_) {
        total += block.capacity;
    }
    return total;
}

asio::mutable_buffer MessageBuffer::prepare(std::size_t wanted) {
    // Room left is offered first, even when smaller than `wanted`: with 100 bytes free and 6000
    // wanted, the caller gets 100, and the next call adds a block.
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        const std::size_t capacity =
            blocks_.empty() ? firstBlock_ : std::max<std::size_t>(wanted, 1);
        // Not zero-filled: only what is read into it is ever used.
        blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
    }
    Block& last = blocks_.back();
    return {last.bytes.get() + last.used, last.capacity - last.used};
}

void MessageBuffer::commit(std::size_t bytes) {
    if (!blocks_.empty()) {
        blocks_.back().used += bytes;
        size_ += bytes;
    }
}

std::span<const asio::const_buffer> MessageBuffer::data() {
    view_.clear();
    for (const Block& block : blocks_) {
        if (block.used != 0) {
            view_.emplace_back(block.bytes.get(), block.used);
        }
    }
    return view_;
}

void MessageBuffer::clear() {
    if (blocks_.size() > 1) {
        blocks_.erase(blocks_.begin() + 1, blocks_.end());
    }
    if (!blocks_.empty()) {
        blocks_.front().used = 0;
    }
    view_.clear();
    size_ = 0;
}

void MessageBuffer::release() {
    // Assigning new vectors also frees their own storage, which clear() keeps.
    blocks_ = std::vector<Block>();
    view_ = std::vector<asio::const_buffer>();
    size_ = 0;
}

}  // namespace kelomar::relay
