// ffprobe as an independent RTSP client of the camera simulator: with its
// own Digest, over UDP and over TCP, it must find each codec at the size the
// channel is configured to.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "camsim/camera.h"
#include "camsim_clients.h"

namespace {

std::string Credentialed(const camsim::Camera& camera, uint32_t channel, const char* codec) {
    return "rtsp://admin:admin@127.0.0.1:" + std::to_string(camera.RtspPort()) + "/PSIA/Streaming/channels/" +
           std::to_string(channel) + "?videoCodecType=" + codec;
}

TEST(CamsimFfprobe, FindsEachCodecAtItsConfiguredSizeOverUdpAndTcp) {
    struct Case {
        camsim::Codec codec;
        const char* name;
        uint32_t width, height;
        bool parameterSetsInSdp;
        const char* expected;
    } cases[] = {
        {camsim::Codec::H264, "H.264", 1280, 720, true, "h264,1280,720"},
        {camsim::Codec::H264, "H.264", 720, 576, false, "h264,720,576"},
        {camsim::Codec::Mpeg4, "MPEG4", 640, 480, true, "mpeg4,640,480"},
        {camsim::Codec::Mjpeg, "MJPEG", 1280, 720, true, "mjpeg,1280,720"},
    };
    camsim::CameraConfig config;
    config.channels.clear();
    for (uint32_t i = 0; i < 4; ++i) {
        camsim::ChannelConfig c;
        c.id = 101 + i;
        c.codec = cases[i].codec;
        c.width = cases[i].width;
        c.height = cases[i].height;
        c.parameterSetsInSdp = cases[i].parameterSetsInSdp;
        config.channels.push_back(c);
    }
    config.rtspAuth = {camsim::AuthScheme::Digest};
    camsim::Camera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    for (uint32_t i = 0; i < 4; ++i) {
        for (const char* transport : {"udp", "tcp"}) {
            EXPECT_EQ(camsim_test::Ffprobe(Credentialed(camera, 101 + i, cases[i].name), transport), cases[i].expected)
                << cases[i].name << " over " << transport;
        }
    }
    EXPECT_EQ(camsim_test::Ffprobe("rtsp://admin:wrong@127.0.0.1:" + std::to_string(camera.RtspPort()) +
                                       "/PSIA/Streaming/channels/101?videoCodecType=H.264",
                                   "tcp"),
              "");
}

TEST(CamsimFfprobe, PutOfANewResolutionChangesTheNextStream) {
    camsim::Camera camera;
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    EXPECT_EQ(camsim_test::Ffprobe(Credentialed(camera, 1, "H.264"), "tcp"), "h264,640,480");
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><StreamingChannel version=\"1.0\" xmlns=\"urn:psialliance-org\">"
        "<id>1</id><enabled>true</enabled><Video><enabled>true</enabled><videoCodecType>H.264</videoCodecType>"
        "<videoResolutionWidth>1920</videoResolutionWidth><videoResolutionHeight>1080</videoResolutionHeight>"
        "<maxFrameRate>1500</maxFrameRate></Video></StreamingChannel>";
    auto put = camsim_test::Http("PUT", camera.HttpUrl() + "/PSIA/Streaming/channels/1", "admin", "admin",
                                 CURLAUTH_DIGEST, body);
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(camsim_test::XmlValue(put.body, "statusCode"), "1");
    EXPECT_EQ(camsim_test::Ffprobe(Credentialed(camera, 1, "H.264"), "udp"), "h264,1920,1080");
}

}  // namespace
