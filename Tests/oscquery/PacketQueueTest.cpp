// The OSCQuery server's ring of packets: order, bounds, the wake-up, and a
// producer that never allocates, also against a consumer on another thread.
#include "PacketQueue.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using dialwire::oscquery::PacketQueue;

// A zero timeout makes this a look at the present state. It reads nothing from the descriptor, so
// asking does not use up the wake-up.
bool readable(int descriptor) {
    pollfd p = {descriptor, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Copies by length, so packets containing zero bytes come out whole.
std::vector<std::string> drained(PacketQueue& queue) {
    std::vector<std::string> packets;
    queue.drain([&](char const* data, std::size_t size) { packets.emplace_back(data, size); });
    return packets;
}

TEST(PacketQueue, HandsOverEveryPacketInOrderAndWakesOnceUntilDrained) {
    PacketQueue queue;
    EXPECT_FALSE(readable(queue.wakeDescriptor()));
    queue.packetSeen("abcd", 4);
    queue.packetSeen("efgh1234", 8);
    EXPECT_TRUE(readable(queue.wakeDescriptor()));
    EXPECT_EQ((std::vector<std::string>{"abcd", "efgh1234"}), drained(queue));
    // One drain clears the wake-up for both packets.
    EXPECT_FALSE(readable(queue.wakeDescriptor()));
    EXPECT_TRUE(drained(queue).empty());
    EXPECT_EQ(0u, queue.dropped());
}

TEST(PacketQueue, AFullRingAndAnOversizedPacketAreDroppedAndCounted) {
    PacketQueue queue;
    std::string const big(PacketQueue::kSlotCapacity + 1, 'x');
    queue.packetSeen(big.data(), big.size());
    for (std::size_t i = 0; i < PacketQueue::kSlots + 3; ++i)
        queue.packetSeen(reinterpret_cast<char const*>(&i), sizeof i);
    // One oversized packet plus the three beyond the ring's kSlots make 4.
    EXPECT_EQ(4u, queue.dropped());
    std::vector<std::string> const got = drained(queue);
    ASSERT_EQ(PacketQueue::kSlots, got.size());
    // The oldest packet, i = 0, is still there: a full ring turns away the newcomer and overwrites
    // nothing. The explicit length keeps the zero bytes and assumes an 8-byte size_t.
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8), got.front());
    queue.packetSeen("room", 4); // drained: room again
    EXPECT_EQ(std::vector<std::string>{"room"}, drained(queue));
}

TEST(PacketQueue, TheProducerAllocatesNothing) {
    PacketQueue queue;
    char const packet[64] = "/powermate/rotation";
    long const before = hidtest::allocationCount();
    // Nothing drains in between, so should the ring fill up, dropping is held to the same rule.
    for (int i = 0; i < 100; ++i)
        queue.packetSeen(packet, sizeof packet);
    EXPECT_EQ(before, hidtest::allocationCount());
}

TEST(PacketQueue, AConsumerOnAnotherThreadGetsEveryPacketThatFitsInOrder) {
    PacketQueue queue;
    constexpr int kPackets = 100000;
    std::atomic<bool> done{false};
    std::vector<int> got;
    std::thread consumer([&] {
        // Goes on after done until the descriptor is quiet. The 10 ms limit on poll lets the loop
        // notice done when no packet comes.
        while (!done.load() || readable(queue.wakeDescriptor())) {
            pollfd p = {queue.wakeDescriptor(), POLLIN, 0};
            poll(&p, 1, 10);
            queue.drain([&](char const* data, std::size_t size) {
                ASSERT_EQ(sizeof(int), size);
                got.push_back(*reinterpret_cast<int const*>(data));
            });
        }
    });
    for (int i = 0; i < kPackets; ++i)
        queue.packetSeen(reinterpret_cast<char const*>(&i), sizeof i);
    done.store(true);
    consumer.join();
    // Runs only after the join, so queue and vector still have one consumer at a time.
    queue.drain(
        [&](char const* data, std::size_t) { got.push_back(*reinterpret_cast<int const*>(data)); });
    // Drops are allowed, but each packet must be either received or counted. Received 5 then 9
    // passes the order check below; 9 then 5, or 5 twice, fails.
    EXPECT_EQ(std::size_t(kPackets), got.size() + queue.dropped());
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(got[i - 1], got[i]) << "at " << i;
}

} // namespace
