// Fuzz target: one datagram through the OSC control listener, as the receiving
// thread hands it over, with the bridge, its controller and a device behind;
// then the same through the listener of a bridge with numbered knobs.
//
// Each input is one datagram, handled twice:
// - at the end of a page followed by an inaccessible one, so that oscpack (the
//   system's library, built without the sanitizers) faults on any read past
//   the datagram's end;
// - one byte off a 4-byte boundary in a buffer of exactly its size, the copy
//   that bytes at any alignment take.
// Checked besides the sanitizers: a datagram that isWellFormedOscPacket()
// rejects changes nothing, and the device only ever gets LED reports, the
// short one or the long one of a pulse command (FuzzDevice traps on anything
// else).
#include "FuzzBridge.h"

#include "osc/OscPacketCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The receive buffer's size: larger datagrams arrive cut to it.
constexpr std::size_t kReceiveCapacity = 4098;

class GuardedBuffer {
public:
    GuardedBuffer() {
        long const page = ::sysconf(_SC_PAGESIZE);
        _size = (kReceiveCapacity + page - 1) / page * page;
        void* const area = ::mmap(nullptr, _size + page, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            __builtin_trap();
        _begin = static_cast<char*>(area);
        if (::mprotect(_begin + _size, page, PROT_NONE) != 0)
            __builtin_trap();
    }

    /// Copies the bytes so that they end right before the guard page.
    char const* place(std::uint8_t const* data, std::size_t size) {
        char* const start = _begin + _size - size;
        std::memcpy(start, data, size);
        return start;
    }

private:
    char* _begin = nullptr;
    std::size_t _size = 0;
};

void handle(PowerMatePacketListener& listener, dialwirefuzz::FuzzDevice& device, char const* data,
            std::size_t size) {
    std::size_t const before = device.ledReports();
    bool const wellFormed = dialwire::isWellFormedOscPacket(data, size);
    listener.handleDatagram(data, size);
    if (!wellFormed && device.ledReports() != before)
        __builtin_trap();
}

void handle(dialwirefuzz::FuzzBridge& f, char const* data, std::size_t size) {
    handle(f.listener, *f.device, data, size);
    handle(f.numberedListener, *f.numberedDevice, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > kReceiveCapacity)
        size = kReceiveCapacity;
    static GuardedBuffer guarded;
    dialwirefuzz::FuzzBridge& f = dialwirefuzz::FuzzBridge::instance();

    handle(f, guarded.place(data, size), size);

    std::unique_ptr<char[]> const unaligned(new char[size + 1]);
    if (size > 0)
        std::memcpy(unaligned.get() + 1, data, size);
    handle(f, unaligned.get() + 1, size);

    f.settle();
    return 0;
}
