#include "webext/server/session_table.h"

#include <sys/random.h>

namespace kep {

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
    byUse.splice(byUse.end(), byUse, it->second.place);
    return id;
}

int32_t TSessionTable::Create(const std::string& address, std::time_t now) {
    if (createsPerSecond > 0) {
        if (now != createSecond) {
            creates.clear();
            createSecond = now;
        }
        unsigned& made = creates[address];
        if (made >= createsPerSecond) return 0;
        ++made;
    }
    forgetExpired(now);
    if (sessions.size() >= capacity) {
        sessions.erase(byUse.front());
        byUse.pop_front();
    }
    const int32_t id = drawNumber();
    byUse.push_back(id);
    sessions[id] = Session{now, std::prev(byUse.end())};
    return id;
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
        const auto id = static_cast<int32_t>(v & 0x7FFFFFFFu);
        if (id != 0 && sessions.find(id) == sessions.end()) return id;
    }
}

}  // namespace kep
