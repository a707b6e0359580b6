/* The console's address space: one zeroed block of QUARN_MEMORY_SIZE bytes shared by the host, the
 * cartridge runtime, the game and the audio thread. Every region lives at a fixed offset from the block's
 * start; this header is the only place those offsets are written down. C and C++ include it alike.
 * All multi-byte values in the block are little-endian. */
#ifndef QUARN_CONSOLE_MEMORY_H
#define QUARN_CONSOLE_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#define QUARN_MEMORY_SIZE 0x7000000u
#define QUARN_MEMORY_ALIGN 16u

/* Region map: offset and size of every region. Bytes outside these regions are never touched. */
#define QUARN_ANIM_DEFINITIONS_OFFSET 0x0010000u /* 1,024 records of 128 bytes */
#define QUARN_ANIM_DEFINITIONS_SIZE 0x20000u
#define QUARN_ANIM_FRAMES_OFFSET 0x0030000u /* 32,768 records of 16 bytes */
#define QUARN_ANIM_FRAMES_SIZE 0x80000u
#define QUARN_VRAM_SHEET_OFFSET 0x0100000u /* 1024 x 4096 palette indices */
#define QUARN_VRAM_SHEET_SIZE 0x400000u
#define QUARN_VRAM_MASK_OFFSET 0x0900000u /* one opacity bit per sheet pixel */
#define QUARN_VRAM_MASK_SIZE 0x80000u
#define QUARN_SFX_DEFINITIONS_OFFSET 0x0A00000u /* 256 x 128 bytes */
#define QUARN_SFX_DEFINITIONS_SIZE 0x8000u
#define QUARN_SFX_WAVETABLES_OFFSET 0x0A10000u /* 256 x 256 bytes */
#define QUARN_SFX_WAVETABLES_SIZE 0x10000u
#define QUARN_SFX_CURVES_OFFSET 0x0A20000u /* 256 x 128 bytes */
#define QUARN_SFX_CURVES_SIZE 0x8000u
#define QUARN_MUSIC_FOLDER_OFFSET 0x0A40000u /* a header, then 512 names of 256 bytes */
#define QUARN_MUSIC_FOLDER_SIZE 0x20010u
#define QUARN_MUSIC_MAILBOX_OFFSET 0x0A80000u
#define QUARN_MUSIC_MAILBOX_SIZE 0x100u
#define QUARN_MUSIC_METERS_OFFSET 0x0A80100u /* 32 x 4 bytes */
#define QUARN_MUSIC_METERS_SIZE 0x80u
#define QUARN_PATTERN_VIEW_OFFSET 0x0A80180u
#define QUARN_PATTERN_VIEW_SIZE 0x4006u
#define QUARN_SONG_STATUS_OFFSET 0x0A841C0u
#define QUARN_SONG_STATUS_SIZE 0x2Cu
#define QUARN_PALETTE_REQUEST_SLOT_OFFSET 0x0A88180u
#define QUARN_PALETTE_REQUEST_SLOT_SIZE 0x100u
#define QUARN_HARDWARE_PALETTE_OFFSET 0x0A88280u /* 256 x {r, g, b, a} */
#define QUARN_HARDWARE_PALETTE_SIZE 0x400u
#define QUARN_MAP_FILE_SLOT_OFFSET 0x0A88680u
#define QUARN_MAP_FILE_SLOT_SIZE 0x100u
#define QUARN_DATA_FILE_MAILBOX_OFFSET 0x0A88780u
#define QUARN_DATA_FILE_MAILBOX_SIZE 0x100u
#define QUARN_SYSCALL_MAILBOX_OFFSET 0x0A88880u
#define QUARN_SYSCALL_MAILBOX_SIZE 0x100u
#define QUARN_LAUNCH_BLOCK_OFFSET 0x0A90980u
#define QUARN_LAUNCH_BLOCK_SIZE 0x800u
#define QUARN_SIMPLE_INPUT_OFFSET 0x0B00000u
#define QUARN_SIMPLE_INPUT_SIZE 0x10u
#define QUARN_SFX_CHANNELS_OFFSET 0x0B00010u /* 16 x 64 bytes */
#define QUARN_SFX_CHANNELS_SIZE 0x400u
#define QUARN_SYSTEM_BLOCK_OFFSET 0x0B00410u
#define QUARN_SYSTEM_BLOCK_SIZE 0x80u
#define QUARN_KEY_REGISTERS_OFFSET 0x0B00490u
#define QUARN_KEY_REGISTERS_SIZE 0x100u
#define QUARN_TEXT_RING_OFFSET 0x0B00590u
#define QUARN_TEXT_RING_SIZE 0x100u
#define QUARN_PAD_REGISTERS_OFFSET 0x0B00690u /* 4 x 64 bytes */
#define QUARN_PAD_REGISTERS_SIZE 0x100u
#define QUARN_MOUSE_REGISTERS_OFFSET 0x0B00790u
#define QUARN_MOUSE_REGISTERS_SIZE 0x18u
#define QUARN_VOLUME_REGISTERS_OFFSET 0x0B007B0u /* f32 music volume, f32 second volume */
#define QUARN_VOLUME_REGISTERS_SIZE 0x8u
#define QUARN_MUSIC_MODE_BYTE_OFFSET 0x0B007B8u
#define QUARN_MUSIC_MODE_BYTE_SIZE 0x1u
#define QUARN_KEY_PRESS_RING_OFFSET 0x0B007C0u /* laid out as the text ring */
#define QUARN_KEY_PRESS_RING_SIZE 0x100u
#define QUARN_PCM_INFO_OFFSET 0x0B04800u /* u32 output rate, u8 channel count */
#define QUARN_PCM_INFO_SIZE 0x5u
#define QUARN_PCM_CHANNELS_OFFSET 0x0B04840u /* 8 x 64 bytes */
#define QUARN_PCM_CHANNELS_SIZE 0x200u
#define QUARN_SCOPE_HEADER_OFFSET 0x0B04A40u
#define QUARN_SCOPE_HEADER_SIZE 0x40u
#define QUARN_SCOPE_RING_OFFSET 0x0B04A80u /* 8192 x {f32 left, f32 right} */
#define QUARN_SCOPE_RING_SIZE 0x10000u
#define QUARN_EQ_OVERRIDE_OFFSET 0x0B14A80u
#define QUARN_EQ_OVERRIDE_SIZE 0x2Cu
#define QUARN_PUBLISH_BLOCK_OFFSET 0x0B14AC0u
#define QUARN_PUBLISH_BLOCK_SIZE 0x800u
#define QUARN_FONT_SLOTS_OFFSET 0x0C00000u /* four 1 MiB font slots */
#define QUARN_FONT_SLOTS_SIZE 0x400000u
#define QUARN_FRAMEBUFFERS_OFFSET 0x1000000u /* three pages of width x height indices */
#define QUARN_FRAMEBUFFERS_SIZE 0x2000000u
#define QUARN_WRAM_OFFSET 0x3000000u /* the cartridge's bump heap */
#define QUARN_WRAM_SIZE 0x4000000u

/* Record geometry that several subsystems share. */
#define QUARN_VRAM_SHEET_WIDTH 1024u
#define QUARN_VRAM_SHEET_HEIGHT 4096u
#define QUARN_FONT_SLOT_COUNT 4u
#define QUARN_FONT_SLOT_SIZE 0x100000u
#define QUARN_FRAMEBUFFER_PAGE_COUNT 3u
#define QUARN_PALETTE_ENTRIES 256u
#define QUARN_PCM_CHANNEL_COUNT 8u
#define QUARN_PCM_CHANNEL_RECORD_SIZE 64u
#define QUARN_SFX_CHANNEL_COUNT 16u
#define QUARN_PAD_SLOT_COUNT 4u
#define QUARN_PAD_SLOT_SIZE 64u

/* Request mailboxes (runtime writes, host serves). Byte 0 is the command or state byte in every one. */
#define QUARN_MAILBOX_COMMAND 0x0u
#define QUARN_MAILBOX_TEXT_END 255u /* text fields are read up to byte 254; byte 255 is never read */
/* Data-file and map-file mailboxes: u32 WRAM offset in, byte count out (stored byte by byte), then name. */
#define QUARN_FILE_MAILBOX_VALUE 0x1u
#define QUARN_FILE_MAILBOX_NAME 0x5u
/* System-request mailbox arguments. */
#define QUARN_SYSCALL_ARG_F32 0x4u
#define QUARN_SYSCALL_ARG_I32 0x8u
#define QUARN_SYSCALL_ARG_TEXT 0xCu
/* System-request command numbers. */
#define QUARN_SYSCALL_SET_SECOND_GAIN 1u
#define QUARN_SYSCALL_SET_MUSIC_GAIN 2u
#define QUARN_SYSCALL_REQUEST_FULLSCREEN 3u
#define QUARN_SYSCALL_REQUEST_SCALE 4u
#define QUARN_SYSCALL_REQUEST_QUIT 5u
#define QUARN_SYSCALL_SET_VSYNC 6u
#define QUARN_SYSCALL_REQUEST_CAPTURE 7u
#define QUARN_SYSCALL_REQUEST_VIDEO_BACKEND 8u
#define QUARN_SYSCALL_OPEN_USER_FOLDER 9u
#define QUARN_SYSCALL_BAR_PAIR 10u
#define QUARN_SYSCALL_KEEP_DISPLAY_AWAKE 11u
#define QUARN_SYSCALL_CYCLE_SCALE 14u

/* Music mailbox fields (the runtime posts without waiting; the host serves it once per frame). */
#define QUARN_MUSIC_MAILBOX_REQUEST 0x1u /* u32 request number, unaligned: stored byte by byte */
#define QUARN_MUSIC_MAILBOX_NAME 0x5u    /* play: song name, NUL-padded; byte 255 always NUL */
#define QUARN_MUSIC_MAILBOX_NAME_MAX 250u
/* Music mailbox command bytes: 0 none; the runtime posts play, stop, pause and resume; jump has no runtime
 * sender. Besides them: a play followed by a pause in the same frame (the runtime folds the requests of a
 * frame into one), and the host's answer when no audio device plays what was asked (it stays until the next
 * request). Any other byte is left in place. */
#define QUARN_MUSIC_PLAY 1u
#define QUARN_MUSIC_STOP 2u
#define QUARN_MUSIC_PAUSE 3u
#define QUARN_MUSIC_RESUME 4u
#define QUARN_MUSIC_JUMP 5u
#define QUARN_MUSIC_PLAY_PAUSED 6u
#define QUARN_MUSIC_NO_AUDIO 0x80u

/* Music folder listing (the runtime asks, the host lists the user's music folder beside the frame loop and
 * answers after a frame's draw; both sides run on the main thread). Numbers are u32, stored byte by byte. */
#define QUARN_MUSIC_FOLDER_ASKED 0x0u    /* u32 number of the newest listing asked for, 0 none */
#define QUARN_MUSIC_FOLDER_MAKE 0x4u     /* u8: 1 when an ask not yet answered wants the folder made if missing */
#define QUARN_MUSIC_FOLDER_ANSWERED 0x8u /* u32 number of the listing below, 0 none yet */
#define QUARN_MUSIC_FOLDER_COUNT 0xCu    /* u32 names listed (0 when the folder could not be listed) */
#define QUARN_MUSIC_FOLDER_NAMES 0x10u   /* names, each NUL-terminated in 256 bytes */
#define QUARN_MUSIC_FOLDER_NAME_SIZE 256u
#define QUARN_MUSIC_FOLDER_MAX_NAMES 512u

/* Launch block fields (the host writes it once before the game starts; the runtime only reads it). */
#define QUARN_LAUNCH_MAGIC 0x0u /* "QLNC" */
#define QUARN_LAUNCH_VERSION 0x4u /* u16, 1 */
#define QUARN_LAUNCH_PAIR_COUNT 0x6u /* u16 */
#define QUARN_LAUNCH_USED 0x8u /* u32 bytes taken by the pairs */
#define QUARN_LAUNCH_PAIRS 0x10u /* "key\0value\0" pairs, then zeros */

/* Publish block fields (the host writes it whole; the sequence is even when the block is complete). */
#define QUARN_PUBLISH_MAGIC 0x0u /* "QPUB" */
#define QUARN_PUBLISH_VERSION 0x4u /* u16, 1 */
#define QUARN_PUBLISH_SEQUENCE 0x8u
#define QUARN_PUBLISH_FLAGS 0xCu /* bit 0: publish enabled */
#define QUARN_PUBLISH_NUMBERS 0x10u /* three u32: major, minor, patch */
#define QUARN_PUBLISH_APP_NAME 0x40u
#define QUARN_PUBLISH_APP_NAME_SIZE 128u
#define QUARN_PUBLISH_PUBLISHER 0xC0u
#define QUARN_PUBLISH_PUBLISHER_SIZE 128u
#define QUARN_PUBLISH_VERSION_TEXT 0x140u
#define QUARN_PUBLISH_VERSION_TEXT_SIZE 32u
#define QUARN_PUBLISH_COPYRIGHT 0x160u
#define QUARN_PUBLISH_COPYRIGHT_SIZE 256u
#define QUARN_PUBLISH_DESCRIPTION 0x260u
#define QUARN_PUBLISH_DESCRIPTION_SIZE 1024u

/* PCM channel record fields (runtime writes, audio thread reads under the sequence byte). */
#define QUARN_PCM_CHANNEL_SEQUENCE 0x00u /* odd while the writer is busy */
#define QUARN_PCM_CHANNEL_TRIGGER 0x01u
#define QUARN_PCM_CHANNEL_MODE 0x02u /* 0 stop, 1 once, 2 loop, 3 ring */
#define QUARN_PCM_CHANNEL_FORMAT 0x03u
#define QUARN_PCM_CHANNEL_VOLUME 0x04u
#define QUARN_PCM_CHANNEL_PAN 0x05u
#define QUARN_PCM_CHANNEL_INTERPOLATION 0x06u
#define QUARN_PCM_CHANNEL_FLAGS 0x07u /* bit 0: stop request */
#define QUARN_PCM_CHANNEL_RATE 0x08u
#define QUARN_PCM_CHANNEL_DATA_OFFSET 0x0Cu
#define QUARN_PCM_CHANNEL_FRAMES 0x10u
#define QUARN_PCM_CHANNEL_LOOP_START 0x14u
#define QUARN_PCM_CHANNEL_LOOP_END 0x18u /* loop end frame, 0 = no loop */
#define QUARN_PCM_CHANNEL_RING_WRITE 0x20u /* u64 */
#define QUARN_PCM_CHANNEL_PLAY_POSITION 0x28u /* u64, written by the audio thread only */

/* Audio status records (audio thread writes; the host writes the start-up fields once). */
#define QUARN_SONG_STATUS_SONG_ID 0x00u
#define QUARN_SONG_STATUS_END_COUNT 0x04u
#define QUARN_SONG_STATUS_TITLE 0x08u
#define QUARN_SONG_STATUS_TITLE_SIZE 32u
#define QUARN_SONG_STATUS_FAILED_REQUEST 0x28u
#define QUARN_PATTERN_VIEW_ROWS_IN_VIEW 0x03u
#define QUARN_PCM_INFO_RATE 0x00u
#define QUARN_PCM_INFO_CHANNELS 0x04u
#define QUARN_SCOPE_MAGIC 0x00u /* "KSCP" */
#define QUARN_SCOPE_VERSION 0x04u /* u16, 1 */
#define QUARN_SCOPE_CHANNELS 0x06u /* u16, 2 */
#define QUARN_SCOPE_RATE 0x08u
#define QUARN_SCOPE_KIND 0x0Cu /* u32, 7 */
#define QUARN_SCOPE_WRITE_COUNT 0x10u
#define QUARN_SCOPE_BLOCK_FRAMES 0x14u
#define QUARN_SCOPE_ROW_FRAME 0x18u
#define QUARN_SCOPE_ROW_ORDER 0x1Cu
#define QUARN_SCOPE_ROW_ROW 0x1Du
#define QUARN_SCOPE_RING_FRAMES 8192u
#define QUARN_EQ_OVERRIDE_MODE 0x00u /* 1 use the bands, 2 off, else the project's setting */
#define QUARN_EQ_OVERRIDE_BANDS 0x04u /* ten f32 dB, 31 Hz first */

/* Input registers (host writes every tick, runtime latches). A key or button byte holds the held state in
 * bit 0 and a 7-bit press counter in bits 1..7. */
#define QUARN_SIMPLE_INPUT_KEY_BITS 0x0u /* 1 up, 2 down, 4 left, 8 right, 16 fire, 32 X, 64 Enter, 128 Shift */
#define QUARN_SIMPLE_INPUT_MOUSE_HELD 0x1u /* 1 left, 2 right, 4 middle */
#define QUARN_SIMPLE_INPUT_POINTER_X 0x4u /* f32 */
#define QUARN_SIMPLE_INPUT_POINTER_Y 0x8u /* f32 */
#define QUARN_SIMPLE_INPUT_COUNTERS 0xCu  /* left, right, middle press counters */
#define QUARN_TEXT_RING_HEAD 0x0u         /* next write index 0..254; 255 reads as 0 */
#define QUARN_TEXT_RING_BYTES 0x1u
#define QUARN_TEXT_RING_CAPACITY 255u
/* The key press ring has the text ring's layout and holds the key code of every key that went down (auto
 * repeats not counted), in the order the host saw them: the registers' counters cannot order two keys
 * pressed in one tick, nor count one key pressed twice. */
#define QUARN_MOUSE_BUTTONS 0x0u          /* left, right, middle, other, fifth */
#define QUARN_MOUSE_BUTTON_COUNT 5u
#define QUARN_MOUSE_POINTER_X 0x8u        /* f32 picture pixels */
#define QUARN_MOUSE_POINTER_Y 0xCu        /* f32 */
#define QUARN_MOUSE_WHEEL_Y 0x10u         /* f32 running total */
#define QUARN_MOUSE_WHEEL_X 0x14u         /* f32 running total */
#define QUARN_PAD_CONNECTED 0x0u
#define QUARN_PAD_BUTTONS 0x2u
#define QUARN_PAD_BUTTON_COUNT 16u
#define QUARN_PAD_AXES 0x14u              /* six f32 */
#define QUARN_PAD_AXIS_COUNT 6u
#define QUARN_PAD_IDENTITY 0x2Cu          /* u32, 0 when no pad */
#define QUARN_PAD_NAME 0x30u
#define QUARN_PAD_NAME_SIZE 16u
#define QUARN_KEY_CODE_COUNT 256u

/* The status record shared by host and runtime: 32 unsigned 32-bit words. */
typedef struct QuarnSystemBlock {
  uint32_t buffer_ready;    /* page most recently drawn */
  uint32_t buffer_locked;   /* page being presented */
  uint32_t fps;             /* frames per second */
  uint32_t fps_uncapped;    /* frames per second the work of a frame would allow */
  uint32_t vsync;           /* 1 when the cartridge asked for vertical sync */
  uint32_t buffer_mode;     /* 2 double buffering, 3 triple buffering */
  uint32_t orientation;     /* 0 */
  uint32_t mouse_trap;      /* nonzero: the cartridge wants the cursor grabbed */
  uint32_t palette_dirty;   /* 1 after a runtime palette change */
  uint32_t neon_active;     /* 1 while the shader path presents */
  uint32_t width;           /* picture width in pixels */
  uint32_t height;          /* picture height in pixels */
  uint32_t reserved_30;
  uint32_t fullscreen;      /* 1 while the window is fullscreen */
  uint32_t cursor_visible;  /* 1 shows the mouse cursor */
  uint32_t platform_kind;   /* 3 native desktop player, 4 web page host */
  uint32_t workstation;     /* 1 on a development workstation */
  uint32_t wram_used;       /* bytes of work RAM in use */
  uint32_t import_counter;  /* dropped files imported so far (wraps) */
  uint32_t reserved_4c;
  uint32_t reserved_50;
  uint32_t host_os;         /* 1, 2 (this host) or other */
  uint32_t reserved_58;
  uint32_t extra_ticks;     /* ticks to count in addition to the one being latched */
  uint32_t reserved_60[8];
} QuarnSystemBlock;

#ifdef __cplusplus
#define QUARN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QUARN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QUARN_STATIC_ASSERT(sizeof(QuarnSystemBlock) == QUARN_SYSTEM_BLOCK_SIZE, "system block is 128 bytes");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, vsync) == 0x10, "system block: vsync");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, neon_active) == 0x24, "system block: neon_active");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, width) == 0x28, "system block: width");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, fullscreen) == 0x34, "system block: fullscreen");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, platform_kind) == 0x3C, "system block: platform_kind");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, wram_used) == 0x44, "system block: wram_used");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, import_counter) == 0x48, "system block: import_counter");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, host_os) == 0x54, "system block: host_os");
QUARN_STATIC_ASSERT(offsetof(QuarnSystemBlock, extra_ticks) == 0x5C, "system block: extra_ticks");

/* The system block of a console-memory block. The block is 16-byte aligned, so the record is aligned. */
static inline QuarnSystemBlock* quarn_system_block(uint8_t* base) {
  return (QuarnSystemBlock*)(void*)(base + QUARN_SYSTEM_BLOCK_OFFSET);
}

/* Little-endian values at any alignment: the block's own order, used too by the files and records the
 * host and the cartridge exchange. */
static inline uint16_t quarn_load_u16le(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline void quarn_store_u16le(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline uint32_t quarn_load_u32le(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void quarn_store_u32le(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

#ifdef __cplusplus
namespace quarn {

using SystemBlock = QuarnSystemBlock;

inline SystemBlock& system_block(uint8_t* base) { return *quarn_system_block(base); }

struct MemoryRegion {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Every region, in address order. Used by the compile-time layout checks below and by tests that verify
// that nothing outside the regions is written.
inline constexpr MemoryRegion kMemoryRegions[] = {
    {"AnimDefinitionTable", QUARN_ANIM_DEFINITIONS_OFFSET, QUARN_ANIM_DEFINITIONS_SIZE},
    {"AnimFrameTable", QUARN_ANIM_FRAMES_OFFSET, QUARN_ANIM_FRAMES_SIZE},
    {"VramSheet", QUARN_VRAM_SHEET_OFFSET, QUARN_VRAM_SHEET_SIZE},
    {"VramMask", QUARN_VRAM_MASK_OFFSET, QUARN_VRAM_MASK_SIZE},
    {"SfxDefinitionTable", QUARN_SFX_DEFINITIONS_OFFSET, QUARN_SFX_DEFINITIONS_SIZE},
    {"SfxWavetables", QUARN_SFX_WAVETABLES_OFFSET, QUARN_SFX_WAVETABLES_SIZE},
    {"SfxCurves", QUARN_SFX_CURVES_OFFSET, QUARN_SFX_CURVES_SIZE},
    {"MusicFolder", QUARN_MUSIC_FOLDER_OFFSET, QUARN_MUSIC_FOLDER_SIZE},
    {"MusicMailbox", QUARN_MUSIC_MAILBOX_OFFSET, QUARN_MUSIC_MAILBOX_SIZE},
    {"MusicMeters", QUARN_MUSIC_METERS_OFFSET, QUARN_MUSIC_METERS_SIZE},
    {"PatternView", QUARN_PATTERN_VIEW_OFFSET, QUARN_PATTERN_VIEW_SIZE},
    {"SongStatus", QUARN_SONG_STATUS_OFFSET, QUARN_SONG_STATUS_SIZE},
    {"PaletteRequestSlot", QUARN_PALETTE_REQUEST_SLOT_OFFSET, QUARN_PALETTE_REQUEST_SLOT_SIZE},
    {"HardwarePalette", QUARN_HARDWARE_PALETTE_OFFSET, QUARN_HARDWARE_PALETTE_SIZE},
    {"MapFileSlot", QUARN_MAP_FILE_SLOT_OFFSET, QUARN_MAP_FILE_SLOT_SIZE},
    {"DataFileMailbox", QUARN_DATA_FILE_MAILBOX_OFFSET, QUARN_DATA_FILE_MAILBOX_SIZE},
    {"SyscallMailbox", QUARN_SYSCALL_MAILBOX_OFFSET, QUARN_SYSCALL_MAILBOX_SIZE},
    {"LaunchBlock", QUARN_LAUNCH_BLOCK_OFFSET, QUARN_LAUNCH_BLOCK_SIZE},
    {"SimpleInputBlock", QUARN_SIMPLE_INPUT_OFFSET, QUARN_SIMPLE_INPUT_SIZE},
    {"SfxChannels", QUARN_SFX_CHANNELS_OFFSET, QUARN_SFX_CHANNELS_SIZE},
    {"SystemBlock", QUARN_SYSTEM_BLOCK_OFFSET, QUARN_SYSTEM_BLOCK_SIZE},
    {"KeyRegisters", QUARN_KEY_REGISTERS_OFFSET, QUARN_KEY_REGISTERS_SIZE},
    {"TextRing", QUARN_TEXT_RING_OFFSET, QUARN_TEXT_RING_SIZE},
    {"PadRegisters", QUARN_PAD_REGISTERS_OFFSET, QUARN_PAD_REGISTERS_SIZE},
    {"MouseRegisters", QUARN_MOUSE_REGISTERS_OFFSET, QUARN_MOUSE_REGISTERS_SIZE},
    {"VolumeRegisters", QUARN_VOLUME_REGISTERS_OFFSET, QUARN_VOLUME_REGISTERS_SIZE},
    {"MusicModeByte", QUARN_MUSIC_MODE_BYTE_OFFSET, QUARN_MUSIC_MODE_BYTE_SIZE},
    {"KeyPressRing", QUARN_KEY_PRESS_RING_OFFSET, QUARN_KEY_PRESS_RING_SIZE},
    {"PcmInfo", QUARN_PCM_INFO_OFFSET, QUARN_PCM_INFO_SIZE},
    {"PcmChannels", QUARN_PCM_CHANNELS_OFFSET, QUARN_PCM_CHANNELS_SIZE},
    {"ScopeHeader", QUARN_SCOPE_HEADER_OFFSET, QUARN_SCOPE_HEADER_SIZE},
    {"ScopeRing", QUARN_SCOPE_RING_OFFSET, QUARN_SCOPE_RING_SIZE},
    {"EqOverride", QUARN_EQ_OVERRIDE_OFFSET, QUARN_EQ_OVERRIDE_SIZE},
    {"PublishBlock", QUARN_PUBLISH_BLOCK_OFFSET, QUARN_PUBLISH_BLOCK_SIZE},
    {"FontSlots", QUARN_FONT_SLOTS_OFFSET, QUARN_FONT_SLOTS_SIZE},
    {"FramebufferPages", QUARN_FRAMEBUFFERS_OFFSET, QUARN_FRAMEBUFFERS_SIZE},
    {"WRAM", QUARN_WRAM_OFFSET, QUARN_WRAM_SIZE},
};

// True when the regions are in address order, none overlaps the next, and the last ends the block.
constexpr bool memory_regions_are_well_formed() {
  uint64_t end = 0;
  for (const MemoryRegion& r : kMemoryRegions) {
    if (r.size == 0 || r.offset < end) return false;
    end = uint64_t{r.offset} + r.size;
  }
  return end == QUARN_MEMORY_SIZE;
}
static_assert(memory_regions_are_well_formed(), "console memory regions overlap or do not end the block");

}  // namespace quarn
#endif

#endif /* QUARN_CONSOLE_MEMORY_H */
