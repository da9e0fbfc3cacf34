/*
 * Each function turns a whole clip held in memory into one finished byte stream, and is compiled
 * only if its encoder's include guard macro is already defined. EncodeVorbis feeds blocks of
 * samples through analysis into packets, and gathers these into Ogg pages. EncodeMp3 hands LAME
 * the clip in one call, then drains it and can overwrite the first frame.
 */
#pragma once
// Encoded test fixtures made at test time from interleaved float samples
// (-1..1): Ogg Vorbis through vorbisenc, MP3 through LAME. Include it where
// the test program links the encoder it uses, after <vorbis/vorbisenc.h> or
// <lame/lame.h>. A failed encoder step is a test failure; a program without
// GoogleTest (a benchmark) defines KORVI_AUDIO_ENCODER_CHECK itself.
#if !defined(KORVI_AUDIO_ENCODER_CHECK)
#include <gtest/gtest.h>
// An ASSERT_ macro would not compile here, because it returns void from functions that return a
// vector.
#define KORVI_AUDIO_ENCODER_CHECK(condition) EXPECT_TRUE(condition)
#endif
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace AudioTestEncoders
{
#if defined(_OV_ENC_H_)
    inline std::vector<uint8_t> EncodeVorbis(const std::vector<float>& samples, int channels, int rate)
    {
        vorbis_info vi;
        vorbis_info_init(&vi);
        KORVI_AUDIO_ENCODER_CHECK(vorbis_encode_init_vbr(&vi, channels, rate, 0.6f) == 0);
        vorbis_comment vc;
        vorbis_comment_init(&vc);
        vorbis_dsp_state vd;
        vorbis_block vb;
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_stream_state os;
        ogg_stream_init(&os, 1);
        std::vector<uint8_t> out;
        // Appends the pages that are ready to out. Without force a page comes out only once enough
        // packets have gathered; with force a partly filled one does too.
        auto flush = [&](bool force) {
            ogg_page og;
            while (force ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og))
            {
                out.insert(out.end(), og.header, og.header + og.header_len);
                out.insert(out.end(), og.body, og.body + og.body_len);
            }
        };
        ogg_packet header, comments, codebooks;
        vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
        ogg_stream_packetin(&os, &header);
        ogg_stream_packetin(&os, &comments);
        ogg_stream_packetin(&os, &codebooks);
        // Vorbis audio must start on a fresh page, so the headers are forced out first.
        flush(true);
        const size_t frames = samples.size() / static_cast<size_t>(channels);
        // The loop ends through the pass with n == 0: 2500 frames give passes of 1024, 1024, 452
        // and 0.
        for (size_t at = 0;; at += 1024)
        {
            const size_t n = at < frames ? std::min<size_t>(1024, frames - at) : 0;
            if (n == 0)
                vorbis_analysis_wrote(&vd, 0);
            else
            {
                float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
                // The encoder wants one array per channel: in stereo, at = 1024, f = 1, c = 1
                // reads samples[2051].
                for (size_t f = 0; f < n; f++)
                    for (int c = 0; c < channels; c++)
                        buffer[c][f] = samples[(at + f) * channels + c];
                vorbis_analysis_wrote(&vd, static_cast<int>(n));
            }
            while (vorbis_analysis_blockout(&vd, &vb) == 1)
            {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet op;
                while (vorbis_bitrate_flushpacket(&vd, &op))
                {
                    ogg_stream_packetin(&os, &op);
                    flush(false);
                }
            }
            // Writing 0 frames marks the end of the stream, which releases the last blocks, so the
            // break comes only after they are drained.
            if (n == 0)
                break;
        }
        flush(true);
        ogg_stream_clear(&os);
        // The block and the analysis state go before vi, which the state refers to.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
        return out;
    }
#endif

#if defined(LAME_LAME_H)
    // withTag writes the LAME tag (delay and padding) into the first frame,
    // for gapless decoding.
    inline std::vector<uint8_t> EncodeMp3(const std::vector<float>& samples, int channels, int rate, int kbps, bool withTag)
    {
        lame_global_flags* lame = lame_init();
        lame_set_num_channels(lame, channels);
        if (channels == 1)
            lame_set_mode(lame, MONO);
        lame_set_in_samplerate(lame, rate);
        lame_set_out_samplerate(lame, rate);
        lame_set_brate(lame, kbps);
        lame_set_quality(lame, 2);
        KORVI_AUDIO_ENCODER_CHECK(lame_init_params(lame) >= 0);
        const size_t frames = samples.size() / static_cast<size_t>(channels);
        // Room for the encoded data and the flush: 1000 frames reserve 18384 bytes.
        std::vector<uint8_t> out(frames * 2 + 16384);
        std::vector<float> left(frames), right(frames);
        for (size_t f = 0; f < frames; f++)
        {
            // LAME's float input is on the 16-bit scale, so 0.5 becomes 16383.5.
            left[f] = samples[f * channels] * 32767.0f;
            // The last channel: in mono this is the same sample as left.
            right[f] = samples[f * channels + channels - 1] * 32767.0f;
        }
        const int n =
            lame_encode_buffer_float(lame, left.data(), right.data(), static_cast<int>(frames), out.data(), static_cast<int>(out.size()));
        KORVI_AUDIO_ENCODER_CHECK(n >= 0);
        const int tail = lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
        out.resize(static_cast<size_t>(n + tail));
        if (withTag)
        {
            std::vector<uint8_t> tag(8192);
            // The totals in the tag are known only after the flush; the copy replaces bytes at the
            // start and leaves the length unchanged.
            const size_t tagSize = lame_get_lametag_frame(lame, tag.data(), tag.size());
            if (tagSize > 0 && tagSize <= out.size())
                memcpy(out.data(), tag.data(), tagSize);
        }
        lame_close(lame);
        return out;
    }
#endif
}
