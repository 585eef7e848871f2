/*
 * Keeps the live sessions in a hash map and their numbers in a list ordered by last use. Each map
 * entry knows its place in the list, so both must change together. Use moves a session to the
 * back; the expired ones therefore gather at the front, where Create clears them before it tests
 * the capacity. Nothing here locks, so threads sharing a table need a lock of their own.
 */
#include "webext/server/session_table.h"

#include <sys/random.h>

#include <algorithm>

namespace kep {

// A capacity of at least 1 ensures that a full table has a front entry for Create to look at.
TSessionTable::TSessionTable(std::size_t capacity, std::time_t lifetime, unsigned createsPerSecond)
    : capacity(capacity > 0 ? capacity : 1),
      lifetime(lifetime),
      createsPerSecond(createsPerSecond) {}

bool TSessionTable::expired(const Session& s, std::time_t now) const {
    // A clock set back counts as the end of every session.
    return now - s.lastUse >= lifetime || now < s.lastUse;
}

void TSessionTable::forgetExpired(std::time_t now) {
    while (!byUse.empty()) {
        const auto it = sessions.find(byUse.front());
        // The list is ordered by last use, so the first live session ends the search.
        if (!expired(it->second, now)) break;
        sessions.erase(it);
        byUse.pop_front();
    }
}

int32_t TSessionTable::Use(int32_t id, std::time_t now) {
    if (id == 0) return 0;
    const auto it = sessions.find(id);
    if (it == sessions.end()) return 0;
    if (expired(it->second, now)) {
        byUse.erase(it->second.place);
        sessions.erase(it);
        return 0;
    }
    it->second.lastUse = now;
    // Splicing moves the node itself, so the stored iterator stays valid.
    byUse.splice(byUse.end(), byUse, it->second.place);
    return id;
}

TSessionTable::Created TSessionTable::Create(const std::string& address, std::time_t now) {
    Created created;
    forgetExpired(now);
    if (sessions.size() >= capacity) {
        // The session unused longest ends first.
        const std::time_t lastUse = sessions.at(byUse.front()).lastUse;
        created.refusal = Refusal::Full;
        // With a lifetime of 600, a last use at 1000 and the time 1500, the wait is 100 seconds.
        created.retryAfter = std::max<std::time_t>(1, lastUse + lifetime - now);
        return created;
    }
    if (createsPerSecond > 0) {
        if (now != createSecond) {
            creates.clear();
            createSecond = now;
        }
        unsigned& made = creates[address];
        if (made >= createsPerSecond) {
            created.refusal = Refusal::TooManyFromAddress;
            created.retryAfter = 1;
            return created;
        }
        ++made;
    }
    created.id = drawNumber();
    byUse.push_back(created.id);
    sessions[created.id] = Session{now, std::prev(byUse.end())};
    return created;
}

void TSessionTable::Terminate(int32_t id) {
    const auto it = sessions.find(id);
    if (it == sessions.end()) return;
    byUse.erase(it->second.place);
    sessions.erase(it);
}

int32_t TSessionTable::drawNumber() const {
    for (;;) {
        uint32_t v = 0;
        if (getrandom(&v, sizeof v, 0) != sizeof v) continue;
        // Clearing the top bit keeps the number positive, and 0 is left out because it means
        // refused.
        const auto id = static_cast<int32_t>(v & 0x7FFFFFFFu);
        if (id != 0 && sessions.find(id) == sessions.end()) return id;
    }
}

}  // namespace kep
