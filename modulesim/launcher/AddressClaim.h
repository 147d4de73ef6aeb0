// A claim on one loopback address, so that programs running side by side
// (the stream tests, the tools' tests, the benchmark, zentrav-with-module)
// never serve on, listen on or expect silence from the same 127.0.0.N.
//
// A claim is an exclusive flock on a file named after the address in
// /tmp/zentrav-loopback-claims/. The lock belongs to the open file, so two
// claims of one address fail within one process as between processes, and
// the kernel drops it when the holder ends however it ends: no stale claim
// outlives a crashed test. The descriptor closes on exec, so a child started
// meanwhile (the module itself) does not keep the claim after its parent.
//
// Only programs that claim are kept apart this way; a claimed address can
// still be in use by something else, so a holder checks that its address
// works (binds, or refuses connections) and moves on to another otherwise.
#pragma once

#include <functional>
#include <string>

namespace modulesim {

class AddressClaim {
public:
    AddressClaim() = default;  // holds nothing
    // Tries once, without waiting; held() says whether it succeeded.
    explicit AddressClaim(const std::string& address);
    ~AddressClaim();
    AddressClaim(AddressClaim&& other) noexcept;
    AddressClaim& operator=(AddressClaim&& other) noexcept;
    AddressClaim(const AddressClaim&) = delete;
    AddressClaim& operator=(const AddressClaim&) = delete;

    bool held() const { return _fd >= 0; }
    const std::string& address() const { return _address; }  // empty unless held
    void release();

private:
    int _fd = -1;
    std::string _address;
};

// Walks candidateLoopbackAddresses(), claims each in turn and returns the
// first claim for whose address `usable` answers true (it binds there, or
// finds nothing listening). A claim whose address is not usable is released
// before the next one is tried. Returns a claim that holds nothing when no
// address was both free to claim and usable.
AddressClaim claimUsableLoopbackAddress(const std::function<bool(const std::string& address)>& usable);

// The folder of the claim files.
std::string addressClaimFolder();

}  // namespace modulesim
