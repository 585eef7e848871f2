/* A writer of mixed changes (appends, edits that move keys, memo rewrites, blob writes and
 * deletes) killed in the middle of its work, round after round, alone and in multi-user
 * mode.  After each kill a fresh station without write rights and one with full rights
 * (the one or the other first) find every change the writer confirmed, the one in flight
 * done whole or not at all: every record with its memo and blob, every index whole.  The
 * next round writes on from there.
 *
 * The writer dies at a write drawn from the round's seed, so that a round can be run
 * again; with VORTELLE_RANDOM_TIMED=1 it dies after a random time instead (between 1 and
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
    int index; /* the card changed, in the model */
    Card to;
} Op;

/* What the writer has done, in memory the test shares with it. */
typedef struct Progress {
    volatile int started;
    volatile int confirmed;
} Progress;

static Progress* progress;

static unsigned next_random(unsigned* state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 8) & 0xFFFFFF;
}

/* The next change, drawn from the model and the random state. */
static Op next_op(Model* m, unsigned* state) {
    Op op;
    memset(&op, 0, sizeof op);
    const unsigned r = next_random(state) % 10;
    op.index = m->count > 0 ? (int)(next_random(state) % (unsigned)m->count) : 0;
    if (m->count < 20 || r < 3 || m->count >= MAX_CARDS - 1) {
        op.kind = m->count >= MAX_CARDS - 1 ? DELETE : APPEND;
        if (op.kind == APPEND) op.to = new_card(m);
        return op;
    }
    op.to = m->cards[op.index];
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

static void apply_op(Model* m, const Op* op) {
    switch (op->kind) {
        case APPEND:
            m->cards[m->count++] = op->to;
            break;
        case DELETE:
            m->cards[op->index] = m->cards[--m->count];
            break;
        default:
            m->cards[op->index] = op->to;
            break;
    }
}

static int run_op(TableHdl t, Model* m, Op* op) {
    const Card* from = op->kind == APPEND ? NULL : &m->cards[op->index];
    switch (op->kind) {
        case APPEND:
            return append_card(t, &op->to);
        case DELETE:
            return delete_card(t, from->name);
        default:
            return edit_card(t, from, &op->to);
    }
}

/* The writer: changes without end from the model and the seed, each counted as started and
 * as confirmed. */
static void writer(uint32_t id, Model m, unsigned seed, long kill_at) {
    station(id);
    const TableHdl t = open_cards(0xFFFF);
    if (t < 0) _exit(3);
    writes_left = kill_at;
    for (int i = 0;; ++i) {
        Op op = next_op(&m, &seed);
        progress->started = i + 1;
        if (!run_op(t, &m, &op)) {
            char error[128] = "";
            RynGetLastError(error, sizeof error);
            printf("FAIL change %d (kind %d) refused: %s\n", i + 1, (int)op.kind, error);
            fflush(stdout);
            _exit(2);
        }
        apply_op(&m, &op);
        progress->confirmed = i + 1;
    }
}

/* The model after the first n changes of the round. */
static void replay(Model* m, unsigned seed, int n) {
    for (int i = 0; i < n; ++i) {
        Op op = next_op(m, &seed);
        apply_op(m, &op);
    }
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* One round: the writer is started on the model and killed; the model becomes what the
 * stations find.  1 when they found what they must. */
static int round_killed(Model* model, uint32_t id, unsigned seed, int timed, int round) {
    unsigned draw = seed * 7919u + 17u;
    const long kill_at = 1 + (long)(next_random(&draw) % 1500);
    const long delay = 1 + (long)(next_random(&draw) % 200);
    progress->started = progress->confirmed = 0;
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) writer(id, *model, seed, timed ? 0 : kill_at);
    if (timed) {
        sleep_ms(delay);
        kill(child, SIGKILL);
    }
    int status = -1;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) {
        printf("FAIL round %d: the writer ended by itself (%d)\n", round, status);
        return 0;
    }
    const int confirmed = progress->confirmed;
    const int in_flight = progress->started > confirmed;
    Model* done = malloc(sizeof(Model));
    Model* next = malloc(sizeof(Model));
    *done = *model;
    replay(done, seed, confirmed);
    *next = *model;
    replay(next, seed, confirmed + 1);
    char why_done[200], why_next[200];
    uint16_t rights = 0;
    const int found = stations_find(id, round % 2, done, in_flight ? next : NULL, why_done,
                                    why_next, &rights);
    if (found >= 0) {
        *model = found == 0 ? *done : *next;
    } else {
        printf("FAIL round %d%s (seed %u), %d changes confirmed%s, station of rights %u: "
               "%s%s%s\n",
               round, id != 0 ? " in net mode" : "", seed, confirmed,
               in_flight ? ", one in flight" : "", (unsigned)rights, why_done,
               in_flight ? "; or after it: " : "", why_next);
    }
    free(done);
    free(next);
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
