// The card's resident-driver state table and register map.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
// Laid over the driver's own table through pstate, so the order and sizes of the fields are fixed.
// Packing matters at the end: the 16-bit fields' alignment would otherwise round the 35 bytes up
// to 36. The capture code stores a register's new value here before writing it to the port, and
// later changes start from that copy.
struct tstat {
    uint8_t _sysspkrtmr, _systmrctlr, _sysspkrreg, _joystick;
    uint8_t _lfmaddr, _lfmdata, _rfmaddr, _rfmdata, _dfmaddr, _dfmdata;
    uint8_t _RESRVD1, _paudiomixr, _audiomixr, _intrctlrst, _audiofilt, _intrctlr, _pcmdata;
    uint8_t _RESRVD2, _crosschannel, _RESRVD3;
    uint16_t _samplerate, _samplecnt, _spkrtmr;
    uint8_t _tmrctlr, _mdirqvect, _mdsysctlr, _mdsysstat, _mdirqclr;
    uint8_t _mdgroup1, _mdgroup2, _mdgroup3, _mdgroup4;
};
#pragma pack(pop)
static_assert(sizeof(tstat) == 35, "the driver's state table is 35 bytes");

// Port numbers (a...), bit masks (m...) and field values (c...).
constexpr uint16_t aleftvu = 0x2388;
constexpr uint16_t arightvu = 0x2389;
constexpr uint16_t afiltercon = 0x0B8A;
// The filter code fills the low five bits of the afiltercon byte and the enable bits below share
// the rest, so changing one has to carry the others along.
constexpr uint8_t mfilter_select = 0x1F;
constexpr uint8_t menable_audio_output = 0x20;
constexpr uint8_t menable_sample_rate_timer = 0x40;
constexpr uint8_t menable_buf_counter = 0x80;
constexpr uint16_t ainterrupt_control = 0x0B8B;
constexpr uint8_t mfm_int_enable = 0x03;
constexpr uint8_t msample_int_enable = 0x04;
constexpr uint8_t mbuf_int_enable = 0x08;
constexpr uint8_t mmmidi_int_eanble = 0x10;
constexpr uint8_t mboard_revison = 0xE0;
constexpr uint16_t ainterrupt_status = 0x0B89;
constexpr uint8_t mleftfm_int_active = 0x01;
constexpr uint8_t mrightfm_int_active = 0x02;
constexpr uint8_t msample_int_active = 0x04;
constexpr uint8_t mbuf_int_active = 0x08;
constexpr uint8_t mmidi_int_active = 0x10;
constexpr uint8_t mleft_right = 0x20;
constexpr uint8_t mreset = 0x40;
constexpr uint8_t mclippimg = 0x80;
constexpr uint16_t apcm_data = 0x0F88;
constexpr uint16_t achannel_controll = 0x0F8A;
constexpr uint8_t mr_r = 0x01;
constexpr uint8_t ml_r = 0x02;
constexpr uint8_t mr_l = 0x04;
constexpr uint8_t ml_l = 0x08;
constexpr uint8_t mdac_adc = 0x10;
constexpr uint8_t mmono_stereo = 0x20;
constexpr uint8_t mpcm_enable = 0x40;
constexpr uint8_t mdma_enable = 0x80;
constexpr uint16_t arate_timer = 0x1388;
constexpr uint16_t abuffer_count = 0x1389;
constexpr uint16_t alocal_speaker = 0x138A;
constexpr uint16_t alocal_timer_con = 0x138B;
constexpr uint8_t mbinary = 0x01;
// Modes stand already shifted into bits 1 to 3 of the control byte: 0x04 is mode 2, 0x06 mode 3.
constexpr uint8_t ctimer_mode_rate = 0x04;
constexpr uint8_t ctimer_mode_square = 0x06;
constexpr uint8_t mreadwrite = 0x30;
constexpr uint8_t mtimer_sel = 0xC0;
// Values of the mtimer_sel field, in place in its two bits: 0, 1 and 2 shifted left by six.
constexpr uint8_t csample_rate_timer = 0x00;
constexpr uint8_t csample_buffer_timer = 0x40;
constexpr uint8_t clocal_speaker_timer = 0x80;
constexpr uint16_t asample_size = 0x1389;
constexpr uint8_t mosamp = 0x03;
constexpr uint8_t m816 = 0x04;

struct tfpairs {
    int32_t fr;  // cut-off frequency, Hz
    uint8_t cd;  // filter code for the mfilter_select bits
};
constexpr int maxfilt = 6;
// Entry 0 is a placeholder, so filteri has to lie within 1 .. 6 before start_capture indexes with
// it.
extern const tfpairs cfiltval[maxfilt + 1];  // 1 .. 6
