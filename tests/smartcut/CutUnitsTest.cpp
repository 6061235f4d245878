// The smart cut's pure parts on hand-made input: the plan of which packets are copied and
// which pictures coded again, and the conversions of the stream's NAL units.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "media/smartcut/CutFailure.h"
#include "media/smartcut/CutPlan.h"
#include "media/smartcut/NalUnits.h"

using namespace smartcut;

namespace {

using TBytes = std::vector<uint8_t>;

// Twenty pictures on a clock of tenths of a second, in showing order, key pictures at 0
// and 10 (closed groups: every key picture starts afresh).
std::vector<TPacketInfo> ClosedGroups()
{
    std::vector<TPacketInfo> p;
    for (int64_t i = 0; i < 20; ++i)
        p.push_back({i, i, 1, i % 10 == 0, i % 10 == 0});
    return p;
}

// The same, but the second group's key picture (shown at 11) is decoded before a picture
// shown at 10 that needs it: the group is open towards the one before.
std::vector<TPacketInfo> OpenSecondGroup()
{
    std::vector<TPacketInfo> p = ClosedGroups();
    p[10] = {11, 10, 1, true, true};
    p[11] = {10, 11, 1, false, false};
    return p;
}

struct TPlanCase {
    const char* Name;
    std::vector<TPacketInfo> (*Packets)();
    int64_t StartMs, EndMs;
    bool CopyAllowed;
    // What the plan must say.
    int64_t FirstPts, EndPts, Total;
    bool Copy;
    size_t CopyFrom, CopyTo;
    bool HeadBeforeCopy;
    std::vector<TReencodePart> Parts;
    bool Why;
};

std::ostream& operator<<(std::ostream& Out, const TPlanCase& Case)
{
    return Out << Case.Name;
}

class CutPlanTable : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(CutPlanTable, SplitsTheSpanAsItMust)
{
    const TPlanCase& c = GetParam();
    const TPlan plan = MakePlan(c.Packets(), AVRational{1, 10}, 0, c.StartMs, c.EndMs, c.CopyAllowed);
    EXPECT_EQ(plan.FirstPts, c.FirstPts);
    EXPECT_EQ(plan.EndPts, c.EndPts);
    EXPECT_EQ(plan.Total, c.Total);
    EXPECT_EQ(plan.Copy, c.Copy);
    if (c.Copy) {
        EXPECT_EQ(plan.CopyFrom, c.CopyFrom);
        EXPECT_EQ(plan.CopyTo, c.CopyTo);
    }
    EXPECT_EQ(plan.HeadBeforeCopy, c.HeadBeforeCopy);
    ASSERT_EQ(plan.Parts.size(), c.Parts.size());
    for (size_t k = 0; k < c.Parts.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plan.Parts[k].DecodeFrom, c.Parts[k].DecodeFrom);
        EXPECT_EQ(plan.Parts[k].DecodeTo, c.Parts[k].DecodeTo);
        EXPECT_EQ(plan.Parts[k].First, c.Parts[k].First);
        EXPECT_EQ(plan.Parts[k].Limit, c.Parts[k].Limit);
        EXPECT_EQ(plan.Parts[k].Expected, c.Parts[k].Expected);
    }
    EXPECT_EQ(!plan.Why.empty(), c.Why);
    EXPECT_EQ(plan.LastEnd, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, CutPlanTable,
    ::testing::Values(
        TPlanCase{"WholeFileIsCopied", ClosedGroups, 0, -1, true, 0, NoLimit, 20, true, 0, 20, false, {}, false},
        TPlanCase{"EndPastTheLastPictureIsTheEnd", ClosedGroups, 0, 5000, true, 0, NoLimit, 20, true, 0, 20, false, {},
                  false},
        TPlanCase{"StartInsideAGroupCodesItsRest", ClosedGroups, 300, -1, true, 3, NoLimit, 17, true, 10, 20, true,
                  {{0, 10, 3, 10, 7}}, false},
        // Without pictures out of order the group the end falls in is copied up to the end.
        TPlanCase{"EndInsideAGroupIsCopied", ClosedGroups, 0, 1500, true, 0, 15, 15, true, 0, 15, false, {}, false},
        // A mark inside a picture's time stands for that picture.
        TPlanCase{"MarksInsidePictures", ClosedGroups, 349, 1551, true, 3, 15, 12, true, 10, 15, true,
                  {{0, 10, 3, 10, 7}}, false},
        TPlanCase{"NoCopyCodesTheWholeSpan", ClosedGroups, 300, 1500, false, 3, 15, 12, false, 0, 0, false,
                  {{0, 20, 3, 15, 12}}, false},
        TPlanCase{"OpenGroupCodesTheWholeSpanAndSaysWhy", OpenSecondGroup, 500, -1, true, 5, NoLimit, 15, false, 0, 0,
                  false, {{0, 20, 5, NoLimit, 15}}, true},
        // No key picture to copy from inside the span: coded whole, and no copy was lost.
        TPlanCase{"SpanWithinOneGroupIsCodedWhole", ClosedGroups, 200, 800, true, 2, 8, 6, false, 0, 0, false,
                  {{0, 20, 2, 8, 6}}, false}),
    [](const ::testing::TestParamInfo<TPlanCase>& Info) { return std::string(Info.param.Name); });

TEST(CutPlanRefusals, SpansWithoutPicturesAreRefusedWithTheirReason)
{
    struct TCase {
        std::vector<TPacketInfo> Packets;
        int64_t StartMs, EndMs;
        const char* Message;
    } cases[] = {
        {{}, 0, -1, "The file holds no pictures"},
        {ClosedGroups(), 2000, -1, "The span starts after the last picture"},
        {ClosedGroups(), 500, 500, "The span holds no picture"},
        {{{5, 5, 1, false, false}, {6, 6, 1, true, true}}, 0, -1, "No key picture before the span's start"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        try {
            MakePlan(c.Packets, AVRational{1, 10}, 0, c.StartMs, c.EndMs, true);
            ADD_FAILURE() << "no refusal";
        } catch (const ECut& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

TEST(CutPlanCount, PicturesInCountsTheHalfOpenRange)
{
    const std::vector<int64_t> pts = {0, 2, 4, 6};
    EXPECT_EQ(PicturesIn(pts, 0, 6), 3);
    EXPECT_EQ(PicturesIn(pts, 1, 7), 3);
    EXPECT_EQ(PicturesIn(pts, 4, 4), 0);
    EXPECT_EQ(PicturesIn(pts, 0, NoLimit), 4);
}

TEST(NalUnits, StartCodesBecomeLengthFields)
{
    struct TCase {
        const char* Name;
        TBytes In;
        int LengthSize;
        TBytes Out;
    } cases[] = {
        {"three-byte codes", {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB}, 4,
         {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 2, 0x41, 0xBB}},
        // The zero that makes a four-byte code is no part of the unit before it.
        {"four-byte codes", {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68, 0x22}, 4,
         {0, 0, 0, 2, 0x67, 0x11, 0, 0, 0, 2, 0x68, 0x22}},
        {"two-byte fields", {0, 0, 1, 0x65, 0xAA, 0xBB}, 2, {0, 3, 0x65, 0xAA, 0xBB}},
        {"an empty unit is left out", {0, 0, 1, 0, 0, 1, 0x65, 0xAA}, 1, {2, 0x65, 0xAA}},
        {"nothing", {}, 4, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ToLengthPrefixed(c.In.data(), c.In.size(), c.LengthSize), c.Out);
    }
    TBytes large = {0, 0, 1};
    large.resize(3 + 256, 0x41);
    EXPECT_THROW(ToLengthPrefixed(large.data(), large.size(), 1), ECut);
}

TEST(NalUnits, OnlyIdrPicturesStartAfresh)
{
    TNalForm h264Length{AV_CODEC_ID_H264, true, 4, {}};
    TNalForm h264Codes{AV_CODEC_ID_H264, false, 4, {}};
    TNalForm hevcLength{AV_CODEC_ID_HEVC, true, 4, {}};
    struct TCase {
        const char* Name;
        const TNalForm* Form;
        TBytes Data;
        bool Idr;
    } cases[] = {
        {"H.264 IDR slice", &h264Length, {0, 0, 0, 2, 0x65, 0x88}, true},
        {"H.264 other slice", &h264Length, {0, 0, 0, 2, 0x41, 0x9A}, false},
        {"H.264 IDR after SEI", &h264Length, {0, 0, 0, 1, 0x06, 0, 0, 0, 2, 0x65, 0x88}, true},
        {"H.264 length past the packet", &h264Length, {0, 0, 0, 9, 0x65, 0x88}, false},
        {"H.264 start codes", &h264Codes, {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65, 0x88}, true},
        {"H.264 start codes, no IDR", &h264Codes, {0, 0, 1, 0x41, 0x9A}, false},
        {"HEVC IDR_W_RADL", &hevcLength, {0, 0, 0, 2, 19 << 1, 1}, true},
        {"HEVC IDR_N_LP", &hevcLength, {0, 0, 0, 2, 20 << 1, 1}, true},
        {"HEVC CRA", &hevcLength, {0, 0, 0, 2, 21 << 1, 1}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(HoldsIdr(c.Data.data(), c.Data.size(), *c.Form), c.Idr);
    }
}

TEST(NalUnits, ConfigurationRecordGivesTheHeadersBehindLengthFields)
{
    // avcC: version, profile, compatibility, level, two-byte length fields, one sequence set, one picture set.
    TBytes avcc = {1, 0x64, 0, 0x1F, 0xFD, 0xE1, 0, 2, 0x67, 0x64, 1, 0, 2, 0x68, 0xEE};
    AVCodecParameters par{};
    par.codec_id = AV_CODEC_ID_H264;
    par.extradata = avcc.data();
    par.extradata_size = static_cast<int>(avcc.size());
    const TNalForm form = ReadNalForm(&par);
    EXPECT_TRUE(form.LengthPrefixed);
    EXPECT_EQ(form.LengthSize, 2);
    EXPECT_EQ(form.SourceHeaders, (TBytes{0, 2, 0x67, 0x64, 0, 2, 0x68, 0xEE}));

    par.extradata_size -= 1;
    EXPECT_THROW(ReadNalForm(&par), ECut);

    // Start-code streams keep their stored headers; VP9's record is no part of the stream.
    TBytes annexB = {0, 0, 0, 1, 0x67, 0x64};
    par.extradata = annexB.data();
    par.extradata_size = static_cast<int>(annexB.size());
    EXPECT_FALSE(ReadNalForm(&par).LengthPrefixed);
    EXPECT_EQ(ReadNalForm(&par).SourceHeaders, annexB);
    par.codec_id = AV_CODEC_ID_VP9;
    EXPECT_TRUE(ReadNalForm(&par).SourceHeaders.empty());
    EXPECT_TRUE(NalCodec(AV_CODEC_ID_HEVC));
    EXPECT_FALSE(NalCodec(AV_CODEC_ID_VP9));
}

} // namespace
