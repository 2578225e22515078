#pragma once
// The ClipInfo block of a clip-information file: the transport stream's type, rate and packet
// count, its TS type info and, for a clip that continues seamlessly into another codec (CC5),
// the following clip.

#include <cstdint>
#include <string>

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TTSTypeInfoBlock : public TPersistent {
  ZEL_PERSISTENT(TTSTypeInfoBlock, TPersistent)
  static void Publish(TPublisher<TTSTypeInfoBlock>& p) {
    using C = TTSTypeInfoBlock;
    p.Prop("ValidityFlag", &C::ValidityFlag)
        .Prop("Formatidentifier", &C::Formatidentifier)
        .Prop("NetworkInformation", &C::NetworkInformation)
        .Prop("StreamFormatName", &C::FStreamForName);
  }

  TTSTypeInfoBlock() = default;

  uint8_t ValidityFlag = 0;
  std::string Formatidentifier;    // 4 characters
  std::string NetworkInformation;  // 9 characters
  std::string FStreamForName;      // 16 characters
  uint16_t FLength = 0;

  void Assign(const TPersistent& source) override;
};

class TblkClipInfo : public TPersistent {
  ZEL_PERSISTENT(TblkClipInfo, TPersistent)
  static void Publish(TPublisher<TblkClipInfo>& p) {
    using C = TblkClipInfo;
    p.Prop("ApplicationType", &C::ApplicationType)
        .Prop("ClipstreamType", &C::ClipstreamType)
        .Prop("FollowingClipStreamType", &C::FollowingClipStreamType)
        .Prop("IsCC5", &C::IsCC5)
        .Prop("FollowingClipCodecIdentifier", &C::FollowingClipCodecIdentifier)
        .Prop("FollowingClipInformationFileName", &C::FollowingClipInformationFileName)
        .Prop("NumberOfSourcePackets", &C::NumberOfSourcePackets)
        .Prop("TSRecordingRate", &C::TSRecordingRate)
        .Prop("TSTypeInfoBlock", &C::TSTypeInfoBlock);
  }

  TblkClipInfo() = default;

  uint8_t ApplicationType = 0;
  uint8_t ClipstreamType = 0;
  uint8_t FollowingClipStreamType = 0;
  uint8_t IsCC5 = 0;
  std::string FollowingClipCodecIdentifier;      // 4 characters
  std::string FollowingClipInformationFileName;  // 5 characters
  uint32_t NumberOfSourcePackets = 0;
  uint32_t TSRecordingRate = 0;  // bytes per second
  TTSTypeInfoBlock TSTypeInfoBlock;
  int32_t FLength = 0;

  // 176, or 192 with the following-clip part.
  uint32_t CalcLength() const { return IsCC5 == 1 ? 192 : 176; }
  // At the block's length field; a length of 0 leaves the block empty.
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
