/* A thread that ends with a context current gives it up as it ends, as eglReleaseThread would:
 * otherwise the context keeps pointing at the ended thread's bindings as its owner, no other
 * thread may make it current and its destruction waits for ever. The main thread is left
 * alone: its bindings go with the process. */

#include "qhost_egl.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct thread_exit_release
{
    bool armed = false;

    ~thread_exit_release()
    {
        const bool main_thread = syscall(SYS_gettid) == getpid();
        if (armed && !main_thread && (qhost_current.context != nullptr || qhost_current.draw != nullptr))
        {
            eglReleaseThread();
        }
    }
};

thread_local thread_exit_release exit_release;
} // namespace

void qhost_thread_exit_arm(void)
{
    exit_release.armed = true;
}
