#include "base/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace base {

namespace {

// Straight to the kernel where it can be: this may run before the C
// library's and the preloaded libraries' own initialisers, and before the
// interposers of open() and close() are set up.
#if defined(__linux__)
bool isClosed(int fd) {
    return syscall(SYS_fcntl, fd, F_GETFD) == -1 && errno == EBADF;
}
int openNull(int flags) {
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", flags));
}
void moveDescriptor(int from, int to) {
    syscall(SYS_dup3, from, to, 0);
    syscall(SYS_close, from);
}
#else
bool isClosed(int fd) {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}
int openNull(int flags) {
    return ::open("/dev/null", flags);
}
void moveDescriptor(int from, int to) {
    ::dup2(from, to);
    ::close(from);
}
#endif

} // namespace

void openNullOnClosedStandardDescriptors() noexcept {
    int const saved = errno;
    for (int fd = 0; fd <= 2; ++fd) {
        if (!isClosed(fd))
            continue;
        // The lower descriptors are open by now, so this is normally `fd`.
        int const null = openNull(fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd)
            moveDescriptor(null, fd);
    }
    errno = saved;
}

} // namespace base
