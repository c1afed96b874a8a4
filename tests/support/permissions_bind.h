#pragma once

// The tests run as root, whose capabilities pass over file permissions. A thread that drops them
// is refused as any user is: a folder of mode 000 can then neither be listed nor looked into.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace zvn::test {

// Runs `work` on a thread of its own without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH. Only that
// thread loses them (capabilities belong to a thread), so the rest of the process is unchanged;
// work handed to other threads (the shared pool) still passes over permissions.
template <class Work>
void with_permissions_binding(Work&& work) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            (void)::syscall(SYS_capset, &header, data);
        }
        work();
    }).join();
}

}  // namespace zvn::test
