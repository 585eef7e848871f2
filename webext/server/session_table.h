#pragma once
// The live sessions of the web extension.  A session is a number drawn from the system's
// random source; it lives while it is used and is forgotten once unused for the lifetime.
// A live session is never dropped to make room: when the table is full, a new session is
// refused until one ends.  Finding, using and creating take constant time whatever the
// number of sessions.
//
// Creating is limited per client address: at most `createsPerSecond` new sessions in one
// second of the clock (0: no limit), so that a flood of creates from one address cannot
// crowd out the sessions of others.

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <unordered_map>

namespace kep {

class TSessionTable {
public:
    TSessionTable(std::size_t capacity, std::time_t lifetime, unsigned createsPerSecond);

    // The number of the live session `id` at `now`, whose use renews it; 0 when `id` is no
    // live session.
    int32_t Use(int32_t id, std::time_t now);
    enum class Refusal {
        None,
        TooManyFromAddress,  // the address has created its share of sessions in this second
        Full,                // every place holds a live session
    };
    struct Created {
        int32_t id = 0;  // 0: refused
        Refusal refusal = Refusal::None;
        std::time_t retryAfter = 0;  // seconds until the next place frees
    };
    // A new session at `now` for a client at `address`.
    Created Create(const std::string& address, std::time_t now);
    void Terminate(int32_t id);

    std::size_t Count() const { return sessions.size(); }
    void SetCreatesPerSecond(unsigned n) { createsPerSecond = n; }
    void SetCapacity(std::size_t n) { capacity = n > 0 ? n : 1; }

private:
    struct Session {
        std::time_t lastUse;
        std::list<int32_t>::iterator place;  // in `byUse`
    };
    bool expired(const Session& s, std::time_t now) const;
    void forgetExpired(std::time_t now);
    int32_t drawNumber() const;

    std::size_t capacity;
    std::time_t lifetime;
    unsigned createsPerSecond;
    std::unordered_map<int32_t, Session> sessions;
    std::list<int32_t> byUse;  // the session unused longest first
    // Sessions created in the second `createSecond`, by client address.
    std::time_t createSecond = 0;
    std::unordered_map<std::string, unsigned> creates;
};

}  // namespace kep
