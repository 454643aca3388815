#include "base/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

void openNullOnClosedStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so this is normally `fd`.
        int const null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0 || null == fd)
            continue;
        ::dup2(null, fd);
        ::close(null);
    }
}

} // namespace base
