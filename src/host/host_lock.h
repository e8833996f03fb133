// Process-wide locks of the platform layer, for the few tables that every thread shares
// (the handle table, the layer's own file table). They need no set-up: a lock is usable
// from load time on, so the load notification stays free of work.
#pragma once

enum class HostLockId : int { Handles, Files, Count };

void HostLockAcquire(HostLockId id);
void HostLockRelease(HostLockId id);

// Holds a lock for the life of a scope.
class HostLockGuard {
public:
    explicit HostLockGuard(HostLockId id) : id_(id) { HostLockAcquire(id_); }
    ~HostLockGuard() { HostLockRelease(id_); }
    HostLockGuard(const HostLockGuard&) = delete;
    HostLockGuard& operator=(const HostLockGuard&) = delete;

private:
    HostLockId id_;
};
