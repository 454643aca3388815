#include "PacketQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace dialwire::oscquery {

namespace {

void setFlags(int descriptor) {
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
}

} // namespace

PacketQueue::PacketQueue() : _slots(new Slot[kSlots]) {
    if (pipe(_pipe) != 0)
        throw std::system_error(errno, std::generic_category(), "OSCQuery wake-up pipe");
    setFlags(_pipe[0]);
    setFlags(_pipe[1]);
}

PacketQueue::~PacketQueue() {
    close(_pipe[0]);
    close(_pipe[1]);
}

void PacketQueue::packetSeen(char const* data, std::size_t size) noexcept {
    std::size_t const head = _head.load(std::memory_order_relaxed);
    if (size > kSlotCapacity || head - _tail.load(std::memory_order_acquire) >= kSlots) {
        _dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Slot& slot = _slots[head % kSlots];
    std::memcpy(slot.data, data, size);
    slot.size = static_cast<std::uint32_t>(size);
    _head.store(head + 1, std::memory_order_release);
    // The consumer clears the flag before it looks at the ring: a packet
    // written after its look finds the flag clear and wakes it again.
    if (!_wakePending.exchange(true)) {
        char const byte = 1;
        ssize_t const written = write(_pipe[1], &byte, 1);
        (void)written; // a full pipe already holds a wake-up
    }
}

void PacketQueue::clearWakeUp() {
    char bytes[64];
    while (read(_pipe[0], bytes, sizeof bytes) > 0) {
    }
    _wakePending.store(false);
}

} // namespace dialwire::oscquery
