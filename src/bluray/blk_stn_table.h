#pragma once
// The stream number table of a play item: its primary video and audio, presentation-graphics,
// picture-in-picture graphics, interactive-graphics and secondary audio and video streams.

#include <cstdint>

#include "bluray/hex_file_buffer.h"
#include "bluray/stream_info_pair.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TblkSTNTable : public TPersistent {
  ZEL_PERSISTENT(TblkSTNTable, TPersistent)
  static void Publish(TPublisher<TblkSTNTable>& p) {
    using C = TblkSTNTable;
    p.Prop("PrimaryVideoStreamEntries", &C::PrimaryVideoStreamEntries)
        .Prop("PrimaryAudioStreamEntries", &C::PrimaryAudioStreamEntries)
        .Prop("PGStreamEntries", &C::PGStreamEntries)
        .Prop("PiPPGTextSTStreamEntry", &C::PiPPGTextSTStreamEntry)
        .Prop("IGStreamEntries", &C::IGStreamEntries)
        .Prop("SecondaryAudioStreamEntry", &C::SecondaryAudioStreamEntry)
        .Prop("SecondaryVideoStreamEntry", &C::SecondaryVideoStreamEntry);
  }

  TblkSTNTable() = default;

  uint16_t Length = 0;
  // The counts as read; the writer writes the collections' counts.
  uint8_t NumberOfPrimaryVideoStreamEntries = 0, NumberOfPrimaryAudioStreamEntries = 0,
          NumberOfPGTextSTStreamEntries = 0, NumberOfIGStreamEntries = 0,
          NumberOfSecondaryAudioStreamEntries = 0, NumberOfSecondaryVideoStreamEntries = 0,
          NumberOfPiPPGTextSTStreamEntriesPuls = 0;
  THDStreamInfoPairCollection PrimaryVideoStreamEntries;
  THDStreamInfoPairCollection PrimaryAudioStreamEntries;
  THDStreamInfoPairCollection PGStreamEntries;
  THDStreamInfoPairCollection PiPPGTextSTStreamEntry;
  THDStreamInfoPairCollection IGStreamEntries;
  THDSecondaryAudioInfoPairCollection SecondaryAudioStreamEntry;
  THDSecondaryVideoInfoPairCollection SecondaryVideoStreamEntry;

  uint32_t CalcLength() const;
  // At the length field; the table must end by end. Entries of an unknown stream-entry type or
  // coding type are consumed and dropped.
  void Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
