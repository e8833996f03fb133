// The platform layer's locks: slim reader/writer locks on Windows, mutexes elsewhere; both
// are statically initialised, so nothing runs before the first use.
#include "host/host_lock.h"

#ifdef _WIN32
#include <windows.h>

namespace {
SRWLOCK g_locks[static_cast<int>(HostLockId::Count)] = {SRWLOCK_INIT, SRWLOCK_INIT};
}

void HostLockAcquire(HostLockId id) { AcquireSRWLockExclusive(&g_locks[static_cast<int>(id)]); }
void HostLockRelease(HostLockId id) { ReleaseSRWLockExclusive(&g_locks[static_cast<int>(id)]); }

#else
#include <pthread.h>

namespace {
pthread_mutex_t g_locks[static_cast<int>(HostLockId::Count)] = {PTHREAD_MUTEX_INITIALIZER,
                                                                 PTHREAD_MUTEX_INITIALIZER};
}

void HostLockAcquire(HostLockId id) { pthread_mutex_lock(&g_locks[static_cast<int>(id)]); }
void HostLockRelease(HostLockId id) { pthread_mutex_unlock(&g_locks[static_cast<int>(id)]); }
#endif
