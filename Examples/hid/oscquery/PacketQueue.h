#pragma once

#include "osc/PacketTap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dialwire::oscquery {

/// A fixed ring of OSC packets from one producer thread to the server thread,
/// with a wake-up the server waits on.
///
/// packetSeen() (the producer, one thread only) copies the packet into the
/// next free slot and, unless a wake-up is already pending, writes one byte
/// to a pipe: no lock and no allocation, and it never waits. A packet that
/// finds the ring full, or is larger than a slot, is dropped and counted.
/// drain() (the consumer, the server thread) empties the pipe and hands each
/// queued packet over in order.
class PacketQueue final : public PacketTap {
public:
    static constexpr std::size_t kSlots = 512;
    /// The sender's packet buffer: no packet the bridge builds is larger.
    static constexpr std::size_t kSlotCapacity = 1536;

    /// Allocates the ring and makes the pipe (both ends non-blocking,
    /// close-on-exec); throws std::system_error when the pipe cannot be made.
    PacketQueue();
    ~PacketQueue();

    PacketQueue(PacketQueue const&) = delete;
    PacketQueue& operator=(PacketQueue const&) = delete;

    /// The producer's side. Lock-free, allocation-free, never blocks.
    void packetSeen(char const* data, std::size_t size) noexcept override;

    /// The read end of the pipe: readable while a wake-up is pending.
    int wakeDescriptor() const { return _pipe[0]; }

    /// The consumer's side: clears the wake-up, then calls
    /// `handle(data, size)` for every packet queued, oldest first. `data` is
    /// 4-byte aligned and valid only during the call.
    template <typename Handler> void drain(Handler&& handle) {
        clearWakeUp();
        std::size_t tail = _tail.load(std::memory_order_relaxed);
        while (tail != _head.load(std::memory_order_acquire)) {
            Slot const& slot = _slots[tail % kSlots];
            handle(slot.data, static_cast<std::size_t>(slot.size));
            _tail.store(++tail, std::memory_order_release);
        }
    }

    /// Packets dropped so far (ring full or packet too large). Any thread.
    std::uint64_t dropped() const { return _dropped.load(std::memory_order_relaxed); }

private:
    void clearWakeUp();

    struct Slot {
        std::uint32_t size;
        alignas(4) char data[kSlotCapacity];
    };
    std::unique_ptr<Slot[]> const _slots;
    // Counts of packets written and read; slot = count % kSlots.
    std::atomic<std::size_t> _head{0};
    std::atomic<std::size_t> _tail{0};
    std::atomic<bool> _wakePending{false};
    std::atomic<std::uint64_t> _dropped{0};
    int _pipe[2] = {-1, -1};
};

} // namespace dialwire::oscquery
