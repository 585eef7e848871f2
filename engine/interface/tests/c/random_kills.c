/* A writer of mixed changes (appends, edits that move keys, memo rewrites, blob writes and
 * deletes) killed in the middle of its work, round after round, alone and in multi-user
 * mode.  After each kill a fresh station without write rights and one with full rights
 * (the one or the other first) find every change the writer confirmed, the one in flight
 * done whole or not at all: every record with its memo and blob, every index whole.  The
 * next round writes on from there.
 *
 * Before the writer, other stations hold the table and are killed while they hold it, in
 * turn by round: none; a reader in the middle of a continuous read with an edit mark on the
 * card the writer changes first; another writer under a station number of its own, killed
 * in the middle of its changes.  The writer, itself under one of two numbers by round, must
 * find what they held gone at once: an edit refused, or an append only queued, because of
 * a station that is gone is a fault (the writer dies then with its changes unwritten).
 *
 * The writers die at a write drawn from the round's seed, so that a round can be run again;
 * with VORTELLE_RANDOM_TIMED=1 the writer dies after a random time instead (between 1 and
 * 200 ms), wherever it is then.  VORTELLE_RANDOM_ROUNDS sets the rounds of each mode (3),
 * VORTELLE_RANDOM_CARDS the cards to begin with (300), VORTELLE_RANDOM_SEED the seed. */
#define _GNU_SOURCE
#include "c_harness.h"
#include "kill_support.h"

#include <sys/mman.h>
#include <time.h>

enum Kind { APPEND, MOVE_KEYS, MEMO, BLOB, DELETE };

typedef struct Op {
    enum Kind kind;
    int key; /* the card changed (its key), or the new card's */
    Card to;
} Op;

/* What a writer has done, in memory the test shares with it. */
typedef struct Progress {
    volatile int started;
    volatile int confirmed;
    volatile int holding; /* a reader holds the table now */
} Progress;

static Progress* progress;

/* The card a dead writer's change in flight touched: the writer leaves it alone, since
 * whether that change was made is known only afterwards. */
static int excluded_key;

static unsigned next_random(unsigned* state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 8) & 0xFFFFFF;
}

static int index_of(const Model* m, int key) {
    for (int i = 0; i < m->count; ++i) {
        if (m->cards[i].key == key) return i;
    }
    return -1;
}

/* The next change, drawn from the model and the random state. */
static Op next_op(Model* m, unsigned* state) {
    Op op;
    memset(&op, 0, sizeof op);
    const unsigned r = next_random(state) % 10;
    int index = m->count > 0 ? (int)(next_random(state) % (unsigned)m->count) : 0;
    if (m->count > 1 && m->cards[index].key == excluded_key) index = (index + 1) % m->count;
    if (m->count < 20 || r < 3 || m->count >= MAX_CARDS - 1) {
        op.kind = m->count >= MAX_CARDS - 1 ? DELETE : APPEND;
        if (op.kind == APPEND) {
            op.to = new_card(m);
            op.key = op.to.key;
        } else {
            op.key = m->cards[index].key;
        }
        return op;
    }
    op.to = m->cards[index];
    op.key = op.to.key;
    if (r < 5) {
        op.kind = MOVE_KEYS;
        card_name(op.to.key, (int)(next_random(state) % 90) + 1, op.to.name);
        if (model_find(m, op.to.name) != NULL) card_name(op.to.key, 0, op.to.name);
        snprintf(op.to.ort, sizeof op.to.ort, "%s", towns[next_random(state) % 7]);
        op.to.betrag = (int)(next_random(state) % 1000);
    } else if (r < 7) {
        op.kind = MEMO;
        ++op.to.memo;
    } else if (r < 8) {
        op.kind = BLOB;
        ++op.to.blob;
    } else {
        op.kind = DELETE;
    }
    return op;
}

/* Applies the change to a model, finding its card by key. */
static void apply_op(Model* m, const Op* op) {
    const int i = index_of(m, op->key);
    switch (op->kind) {
        case APPEND:
            m->cards[m->count++] = op->to;
            break;
        case DELETE:
            if (i >= 0) m->cards[i] = m->cards[--m->count];
            break;
        default:
            if (i >= 0) m->cards[i] = op->to;
            break;
    }
}

static int run_op(TableHdl t, Model* m, Op* op) {
    const int i = index_of(m, op->key);
    if (op->kind != APPEND && i < 0) return 0;
    const Card* from = op->kind == APPEND ? NULL : &m->cards[i];
    switch (op->kind) {
        case APPEND:
            return append_card(t, &op->to);
        case DELETE:
            return delete_card(t, from->name);
        default:
            return edit_card(t, from, &op->to);
    }
}

/* A writer: changes without end from the model and the seed, each counted as started and as
 * confirmed; it dies at its kill_at-th write. */
static void writer(uint32_t id, Model m, unsigned seed, long kill_at, Progress* p) {
    station(id);
    const TableHdl t = open_cards(0xFFFF);
    if (t < 0) {
        char error[128] = "";
        RynGetLastError(error, sizeof error);
        printf("FAIL station %u cannot open the cards: %s\n", (unsigned)id, error);
        fflush(stdout);
        _exit(3);
    }
    writes_left = kill_at;
    for (int i = 0;; ++i) {
        Op op = next_op(&m, &seed);
        p->started = i + 1;
        if (!run_op(t, &m, &op)) {
            char error[128] = "";
            RynGetLastError(error, sizeof error);
            printf("FAIL station %u: change %d (kind %d) refused: %s\n", (unsigned)id, i + 1,
                   (int)op.kind, error);
            fflush(stdout);
            _exit(2);
        }
        /* A confirm that was only queued is not written: a kill loses it. */
        if (op.kind == APPEND && RynTableGetRecNo(t) == 0) {
            printf("FAIL station %u: append %d only queued\n", (unsigned)id, i + 1);
            fflush(stdout);
            _exit(4);
        }
        apply_op(&m, &op);
        p->confirmed = i + 1;
    }
}

/* A reader that holds the table: a continuous read, and an edit mark on the card's record.
 * It says so, then waits to be killed. */
static void reader(uint32_t id, const char* name) {
    station(id);
    const TableHdl t = open_cards(0);
    if (t < 0) _exit(3);
    const int32_t n = find_card(t, name);
    if (n == 0 || RynTableSetRecNo(t, n) != n || RynTableEdit(t) != 0 ||
        RynTableStartContinousRead(t) != 0) {
        printf("FAIL the reader cannot hold %s\n", name);
        fflush(stdout);
        _exit(5);
    }
    progress->holding = 1;
    for (;;) pause();
}

/* The models after the first n changes of the seed, drawn from `from` and applied to each. */
static void replay(const Model* from, unsigned seed, int n, Model** models, int count) {
    Model* drawn = malloc(sizeof(Model));
    *drawn = *from;
    for (int i = 0; i < n; ++i) {
        Op op = next_op(drawn, &seed);
        apply_op(drawn, &op);
        for (int k = 0; k < count; ++k) apply_op(models[k], &op);
    }
    for (int k = 0; k < count; ++k) models[k]->next_key = drawn->next_key;
    free(drawn);
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static int killed_by_signal(pid_t child, const char* who, int round) {
    int status = -1;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return 1;
    printf("FAIL round %d: the %s ended by itself (%d)\n", round, who, status);
    return 0;
}

/* The table after the other writer of the round, killed at a write drawn from the seed:
 * *before becomes the model without its change in flight, *after the one with it (the same
 * when none was in flight), and the card that change touched is left alone by the round's
 * writer. */
static int other_writer_killed(Model* before, Model* after, uint32_t id, unsigned seed, int round) {
    unsigned draw = seed * 104729u + 7u;
    const long kill_at = 1 + (long)(next_random(&draw) % 300);
    unsigned state = seed * 31u + 5u;
    progress->started = progress->confirmed = 0;
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) writer(id, *before, state, kill_at, progress);
    if (!killed_by_signal(child, "other writer", round)) return 0;
    for (int i = 0; i < progress->confirmed; ++i) {
        Op op = next_op(before, &state);
        apply_op(before, &op);
    }
    *after = *before;
    if (progress->started > progress->confirmed) {
        Op op = next_op(after, &state);
        apply_op(after, &op);
        excluded_key = op.key;
        before->next_key = after->next_key;
    }
    return 1;
}

/* One round: the other stations hold the table and die, the writer is started on the model
 * and killed; the model becomes what the stations find.  1 when they found what they must. */
static int round_killed(Model* model, uint32_t id, unsigned seed, int timed, int round) {
    unsigned draw = seed * 7919u + 17u;
    const long kill_at = 1 + (long)(next_random(&draw) % 1500);
    const long delay = 1 + (long)(next_random(&draw) % 200);
    const int others = round % 3;
    const uint32_t writer_id = id != 0 ? id + (uint32_t)(round % 2) : 0;
    Model* other_after = malloc(sizeof(Model));
    *other_after = *model;
    excluded_key = 0;
    if (others == 1) {
        /* The reader marks the card that the writer's first change of a card touches. */
        Model drawn = *model;
        unsigned state = seed;
        Op op = next_op(&drawn, &state);
        while (op.kind == APPEND && drawn.count < MAX_CARDS - 1) {
            apply_op(&drawn, &op);
            op = next_op(&drawn, &state);
        }
        const int i = index_of(model, op.key);
        progress->holding = 0;
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) reader(id != 0 ? 301 : 0, model->cards[i >= 0 ? i : 0].name);
        for (int waited = 0; progress->holding == 0 && waited < 20000; waited += 5) sleep_ms(5);
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    } else if (others == 2 &&
               !other_writer_killed(model, other_after, id != 0 ? 201 : 0, seed, round)) {
        free(other_after);
        return 0;
    }
    progress->started = progress->confirmed = 0;
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) writer(writer_id, *model, seed, timed ? 0 : kill_at, progress);
    if (timed) {
        sleep_ms(delay);
        kill(child, SIGKILL);
    }
    if (!killed_by_signal(child, "writer", round)) {
        free(other_after);
        return 0;
    }
    const int confirmed = progress->confirmed;
    const int in_flight = progress->started > confirmed;
    /* Without and with the other writer's change in flight, each without and with the
     * writer's own. */
    Model* candidates[4];
    for (int k = 0; k < 4; ++k) {
        candidates[k] = malloc(sizeof(Model));
        *candidates[k] = k < 2 ? *model : *other_after;
    }
    Model* done[2] = {candidates[0], candidates[2]};
    Model* next[2] = {candidates[1], candidates[3]};
    replay(model, seed, confirmed, done, 2);
    replay(model, seed, confirmed + in_flight, next, 2);
    char why_done[200], why_next[200];
    uint16_t rights = 0;
    int found = -1, pair = 0;
    for (; pair < (others == 2 ? 2 : 1) && found < 0; ++pair) {
        found = stations_find(id, round % 2, done[pair], in_flight ? next[pair] : NULL, why_done,
                              why_next, &rights);
    }
    if (found >= 0) {
        *model = *(found == 0 ? done[pair - 1] : next[pair - 1]);
    } else {
        printf(
            "FAIL round %d%s (seed %u, others %d), %d changes confirmed%s, station of rights "
            "%u: %s%s%s\n",
            round, id != 0 ? " in net mode" : "", seed, others, confirmed,
            in_flight ? ", one in flight" : "", (unsigned)rights, why_done,
            in_flight ? "; or after it: " : "", why_next);
    }
    for (int k = 0; k < 4; ++k) free(candidates[k]);
    free(other_after);
    return found >= 0;
}

static void rounds_killed(uint32_t id, int rounds, int cards, unsigned seed, int timed) {
    station(0);
    empty_folder(".");
    Model* model = malloc(sizeof(Model));
    CHECK(make_cards(model, cards));
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (round_killed(model, id, seed + (unsigned)round, timed, round)) {
            ++harness_passed;
        } else {
            ++harness_failed;
            ++failed;
            /* The next round starts from what a writing station finds now. */
            station(0);
            empty_folder(".");
            CHECK(make_cards(model, cards));
        }
    }
    printf("%s: %d of %d rounds with a fault\n", id != 0 ? "net mode" : "alone", failed, rounds);
    free(model);
}

/* "alone" or "net" runs the one mode only. */
int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    harness_enter();
    void* shared = mmap(NULL, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    CHECK(shared != MAP_FAILED);
    progress = (Progress*)shared;
    const int rounds = env_number("VORTELLE_RANDOM_ROUNDS", 3);
    const int cards = env_number("VORTELLE_RANDOM_CARDS", 300);
    const unsigned seed = (unsigned)env_number("VORTELLE_RANDOM_SEED", 20240);
    const int timed = env_number("VORTELLE_RANDOM_TIMED", 0) != 0;
    if (strcmp(mode, "net") != 0) rounds_killed(0, rounds, cards, seed, timed);
    if (strcmp(mode, "alone") != 0) rounds_killed(101, rounds, cards, seed + 100000u, timed);
    return harness_leave();
}
