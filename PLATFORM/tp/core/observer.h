// IObserver: whoever waits for the answer of a process-wide service (name resolution, proxy
// search). The service calls it once per wait, on the thread the observer registered from (or
// names); the observer outlives its registration or removes itself first.
#pragma once

class IObserver {
public:
    // `topic` names the service ("DnsManager"); `data` is the service's answer (for name
    // resolution a pointer to the 32-bit result: 0 resolved, else the error).
    virtual void OnObserve(const char* topic, void* data) = 0;
    virtual ~IObserver() = default;
};
