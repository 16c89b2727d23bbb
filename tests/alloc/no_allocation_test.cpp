// With tracing off the library allocates nothing: every exported call, on
// each channel, through whole secure sessions, counted by the allocator.
//
// The program counts every allocation made while a library call runs: in the
// normal build it replaces malloc and its family (operator new allocates
// through malloc), under AddressSanitizer, which owns the allocator there, it
// counts through the sanitizer's allocation hook. The driver's own work is
// not the library's: the program stands in for the driver's transport
// functions (the library binds to the executable's definitions first), stops
// counting and forwards each call to libtalvolink.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

#if defined(__SANITIZE_ADDRESS__)
#define TALVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVO_TEST_ASAN 1
#endif
#endif

#if defined(TALVO_TEST_ASAN)
// The sanitizer runtime's hook interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace {

bool g_counting = false;
long g_allocations = 0;

void note_allocation()
{
    if (g_counting)
        ++g_allocations;
}

// Stops counting for its lifetime.
class NotCounted {
public:
    NotCounted() : was_(g_counting) { g_counting = false; }
    ~NotCounted() { g_counting = was_; }
    NotCounted(const NotCounted &) = delete;
    NotCounted &operator=(const NotCounted &) = delete;

private:
    bool was_;
};

#if defined(TALVO_TEST_ASAN)
void on_malloc(const volatile void *, std::size_t)
{
    note_allocation();
}
void on_free(const volatile void *)
{
}
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif

// The driver's function of that name in libtalvolink.
template <typename Fn>
Fn *driver_function(const char *name)
{
    const NotCounted outside;
    auto *fn = reinterpret_cast<Fn *>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) {
        std::fprintf(stderr, "no driver function %s\n", name);
        std::abort();
    }
    return fn;
}

}  // namespace

#if !defined(TALVO_TEST_ASAN)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *ptr, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *ptr);

void *malloc(std::size_t size) noexcept
{
    note_allocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    note_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, std::size_t size) noexcept
{
    note_allocation();
    return __libc_realloc(ptr, size);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    void *ptr = __libc_memalign(alignment, size);
    if (ptr == nullptr)
        return ENOMEM;
    *out = ptr;
    return 0;
}

void free(void *ptr) noexcept
{
    __libc_free(ptr);
}
}
#endif

// The driver's transport functions, called by the library: not counted.
#define TALVO_TEST_FORWARD(name, params, args)                            \
    extern "C" int16_t name params                                        \
    {                                                                     \
        static auto *const real = driver_function<decltype(name)>(#name); \
        const NotCounted in_driver;                                       \
        return real args;                                                 \
    }

TALVO_TEST_FORWARD(TALVO_SetConfig, (uint8_t mode), (mode))
TALVO_TEST_FORWARD(TALVO_WriteRCRegister, (uint8_t reg, uint8_t value), (reg, value))
TALVO_TEST_FORWARD(TALVO_ControlRF, (uint8_t on), (on))
TALVO_TEST_FORWARD(TALVO_B_SelectAny, (uint8_t afi, uint8_t id[12]), (afi, id))
TALVO_TEST_FORWARD(TALVO_TclB_Attrib, (const uint8_t id[12], uint8_t cid), (id, cid))
TALVO_TEST_FORWARD(TALVO_TclB_Halt, (const uint8_t id[12]), (id))
TALVO_TEST_FORWARD(TALVO_Tcl_Exchange,
                   (uint8_t cid, const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans,
                    uint16_t *ans_len),
                   (cid, cmd, cmd_len, ans, ans_len))
TALVO_TEST_FORWARD(TALVO_Tcl_Deselect, (uint8_t cid), (cid))
TALVO_TEST_FORWARD(TALVO_Card_PowerUp_Auto, (uint8_t slot, uint8_t *atr, uint16_t *atr_len),
                   (slot, atr, atr_len))
TALVO_TEST_FORWARD(TALVO_Card_Exchange,
                   (uint8_t slot, const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans,
                    uint16_t *ans_len),
                   (slot, cmd, cmd_len, ans, ans_len))
TALVO_TEST_FORWARD(TALVO_Card_PowerDown, (uint8_t slot), (slot))
TALVO_TEST_FORWARD(TALVO_B_Exchange,
                   (const uint8_t *frame, uint16_t frame_len, uint8_t *ans, uint16_t *ans_len,
                    uint8_t mode, uint16_t timeout),
                   (frame, frame_len, ans, ans_len, mode, timeout))
#undef TALVO_TEST_FORWARD

namespace {

constexpr std::size_t kExportedFunctions = 27;

// The exported functions called so far, by name.
std::set<std::string> g_called;

// Runs one library call with the allocations counted and expects none; gives
// its result. `text` is the call as written, its name up to the '('.
template <typename Call>
auto without_allocation(const char *text, Call call)
{
    const std::string name(text, std::strcspn(text, "("));
    g_called.insert(name);
    g_allocations = 0;
    g_counting = true;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        g_counting = false;
        EXPECT_EQ(g_allocations, 0) << text;
    } else {
        const auto result = call();
        g_counting = false;
        EXPECT_EQ(g_allocations, 0) << text;
        return result;
    }
}

#define NO_ALLOC(call) without_allocation(#call, [&] { return call; })

struct Channel {
    const char *name;
    uint8_t channel;  // for TALVO_Calypso_Select
    uint8_t place;    // of the simulated card
    uint8_t slot;
};

constexpr Channel kChannels[] = {
    {"T=CL", TALVO_CHANNEL_TCL, TALVOSIM_CARD_TCL, 0},
    {"B-prime", TALVO_CHANNEL_BPRIME, TALVOSIM_CARD_BPRIME, 0},
    {"contact slot 2", 2, TALVOSIM_CARD_CONTACT, 2},
};

constexpr uint8_t kKeyId = 0x30, kKeyVersion = 0x79, kKeyNumber = 0x01;
constexpr uint8_t kOpenP1 = 1 << 3 | 3;  // record 1, debit key
constexpr uint8_t kOpenP2 = TALVOSIM_SFI_CONTRACTS << 3;
constexpr std::array<uint8_t, 5> kReadEvent = {0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4,
                                               TALVOSIM_RECORD_SIZE};
constexpr std::array<uint8_t, 5> kReadEnvironment = {0x94, 0xB2, 0x01,
                                                     TALVOSIM_SFI_ENVIRONMENT << 3 | 4,
                                                     TALVOSIM_RECORD_SIZE};
constexpr std::array<uint8_t, 5> kSamChallenge = {0x94, 0x84, 0x00, 0x00, 0x04};

// Steps 1 to 8 of a secure session, the digest started with DigestInit or
// DigestInit_Old; one record read, one appended.
void whole_session(bool old_digest_init)
{
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 4> challenge{}, sam_mac{}, card_mac{};
    std::array<uint8_t, 62> open{};
    uint16_t open_len = open.size();
    std::array<uint8_t, 64> ans{};
    uint16_t ans_len = ans.size();
    std::array<uint8_t, 5 + TALVOSIM_RECORD_SIZE> append{0x94,
                                                         0xE2,
                                                         0x00,
                                                         TALVOSIM_SFI_EVENT_LOG << 3,
                                                         TALVOSIM_RECORD_SIZE,
                                                         0x2A};

    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Connect(atr.data(), &atr_len)), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_Connect(serial.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_SelectDiversifier(serial.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_GetChallenge(challenge.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_OpenSecureSession(kOpenP1, kOpenP2, challenge.data(),
                                                       open.data(), &open_len)),
              0);
    if (old_digest_init)
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_DigestInit_Old(kKeyNumber, open.data(), open_len)), 0);
    else
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_DigestInit(kKeyId, kKeyVersion, open.data(), open_len)),
                  0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(),
                                              &ans_len)),
              0);
    ans_len = ans.size();
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_Exchange(append.data(), append.size(), ans.data(), &ans_len)),
              0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_SW()), 0x9000);
    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_DigestClose(sam_mac.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_CloseSecureSession(sam_mac.data(), card_mac.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_DigestAuthenticate(card_mac.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_SW()), 0x9000);
}

// The B-prime primitives, as an application drives them itself: reader set-up,
// the card generated and attributed, two data frames, the card released.
void bprime_primitives()
{
    constexpr uint8_t kAddrLow = 0x0A, kAddrHigh = 0x0A;
    std::array<uint8_t, 32> data{};
    uint8_t data_len = data.size();
    std::array<uint8_t, 4> uid{};
    std::array<uint8_t, 64> resp{};
    uint8_t resp_len = resp.size();

    EXPECT_EQ(NO_ALLOC(TALVO_ConfigureForCalypso()), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_APGEN(0x00, 1, 1, 0x3F, data.data(), &data_len, uid.data())),
              0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_ATTRIB(kAddrLow, kAddrHigh, uid.data())), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_COM_R(kAddrLow, kAddrHigh, kReadEnvironment.data(),
                                           kReadEnvironment.size(), resp.data(), &resp_len)),
              0);
    resp_len = resp.size();
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_COM_RA(kAddrLow, kAddrHigh, uid.data(), kReadEvent.data(),
                                            kReadEvent.size(), resp.data(), &resp_len)),
              0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_DISC(kAddrLow, kAddrHigh)), 0);
    EXPECT_EQ(NO_ALLOC(TALVO_Calypso_WAIT()), TALVO_E_NOT_AVAILABLE);
}

TEST(NoAllocation, EveryExportedCallOnEachChannelThroughWholeSessions)
{
    for (const Channel &c : kChannels) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        ASSERT_EQ(TALVOSIM_PlaceCard(c.place, c.slot), 0);

        NO_ALLOC(TALVO_Calypso_SetTraceFile(""));
        NO_ALLOC(TALVO_Calypso_SetTraceFile(nullptr));
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Select(1)), 0);
        EXPECT_EQ(NO_ALLOC(TALVO_Calypso_Select(c.channel)), 0);
        whole_session(false);
        whole_session(true);

        // Outside a session: a SAM command of the application's, and a digest
        // update the SAM refuses.
        std::array<uint8_t, 16> ans{};
        uint16_t ans_len = ans.size();
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Exchange(kSamChallenge.data(), kSamChallenge.size(),
                                                     ans.data(), &ans_len)),
                  0);
        EXPECT_NE(NO_ALLOC(TALVO_CalypsoSam_DigestUpdate(kReadEvent.data(), kReadEvent.size())), 0);

        EXPECT_EQ(NO_ALLOC(TALVO_Calypso_Disconnect()), 0);
        if (c.channel == TALVO_CHANNEL_BPRIME)
            bprime_primitives();
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Disconnect()), 0);

        // Failures write their trace line into nothing as well.
        ans_len = ans.size();
        EXPECT_NE(NO_ALLOC(TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(),
                                                  &ans_len)),
                  0);
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Select(4)), 0);
        ans_len = ans.size();
        EXPECT_NE(NO_ALLOC(TALVO_CalypsoSam_Connect(ans.data(), &ans_len)), 0);
        EXPECT_EQ(NO_ALLOC(TALVO_CalypsoSam_Select(1)), 0);
        TALVOLINK_Close();
    }
    EXPECT_EQ(g_called.size(), kExportedFunctions) << "every exported function is called";
}

// The count sees what the program allocates, however it allocates.
TEST(NoAllocation, CountsEveryKindOfAllocation)
{
    const auto count = [](auto allocate) {
        g_allocations = 0;
        g_counting = true;
        allocate();
        g_counting = false;
        return g_allocations;
    };
    EXPECT_GT(count([] { std::free(std::malloc(16)); }), 0);
    EXPECT_GT(count([] {
                  static int *volatile kept;  // so the compiler keeps the new
                  kept = new int(1);
                  delete kept;
              }),
              0);
    EXPECT_GT(count([] { std::string s(100, 'x'); }), 0);
    EXPECT_GT(count([] {
                  if (std::FILE *f = std::fopen("/dev/null", "a"))
                      std::fclose(f);
              }),
              0);
}

}  // namespace
