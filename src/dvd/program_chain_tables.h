#pragma once
// The two containers of program chains: a title set's chains (one search pointer each) and
// the menu chains grouped by language unit. Both build their TPGC_Table objects whenever their
// base is set; those point into the same block and die with the container's next base.

#include <memory>
#include <span>
#include <vector>

#include "dvd/pgc_table.h"

namespace zel {

class TTitle_Program_Chain_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;

  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfProgramChains() const { return GetWords(0); }
  void SetNumberOfProgramChains(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  uint32_t PGCCategory(int i) const { return GetDWords(8 + 8 * int64_t{i}); }
  void SetPGCCategory(int i, uint32_t v) { SetDWords(8 + 8 * int64_t{i}, v); }
  uint32_t OffsetToVTS_PGC(int i) const { return GetDWords(12 + 8 * int64_t{i}); }
  void SetOffsetToVTS_PGC(int i, uint32_t v) { SetDWords(12 + 8 * int64_t{i}, v); }

  int Count() const { return static_cast<int>(FPGCs.size()); }
  // Raises EIfoError for an index outside the list.
  TPGC_Table* VTS_PGC(int PCIndex) const;

  // One chain of NPgm programs over one cell.
  void AllocFor(int NPgm);
  // N chains with the given programs, cells and commands each.
  void AllocFor(int N, std::span<const uint8_t> Programs, std::span<const uint8_t> Cells,
                std::span<const uint8_t> Commands);

 private:
  TPGC_Table* AddPGC(int64_t Offset);
  std::vector<std::unique_ptr<TPGC_Table>> FPGCs;
};

class TMenu_Program_Chain_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;

  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfLanguageUnits() const { return GetWords(0); }
  void SetNumberOfLanguageUnits(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  std::string LanguageCode(int lu) const { return GetIso639LangCode(Lu(lu)); }
  void SetLanguageCode(int lu, const std::string& v) { SetIso639LangCode(Lu(lu), v); }
  uint8_t LanguageCodeExtension(int lu) const { return GetBytes(Lu(lu) + 2); }
  void SetLanguageCodeExtension(int lu, uint8_t v) { SetBytes(Lu(lu) + 2, v); }
  uint8_t MenuExistence(int lu) const { return GetBytes(Lu(lu) + 3); }
  void SetMenuExistence(int lu, uint8_t v) { SetBytes(Lu(lu) + 3, v); }
  uint32_t OffsetToVTSM_LU(int lu) const { return GetDWords(Lu(lu) + 4); }
  void SetOffsetToVTSM_LU(int lu, uint32_t v) { SetDWords(Lu(lu) + 4, v); }
  // The language unit's own header.
  uint16_t NumberOfMenus(int lu) const { return GetWords(OffsetToVTSM_LU(lu)); }
  void SetNumberOfMenus(int lu, uint16_t v) { SetWords(OffsetToVTSM_LU(lu), v); }
  uint32_t EndAddressOfThisLU(int lu) const { return GetDWords(OffsetToVTSM_LU(lu) + 4); }
  void SetEndAddressOfThisLU(int lu, uint32_t v) { SetDWords(OffsetToVTSM_LU(lu) + 4, v); }
  uint8_t VTSM_PGC_Category_menu_mask(int lu, int m) const { return GetBytes(Menu(lu, m)); }
  void SetVTSM_PGC_Category_menu_mask(int lu, int m, uint8_t v) { SetBytes(Menu(lu, m), v); }
  uint8_t VTSM_PGC_Category(int lu, int m) const { return GetBytes(Menu(lu, m) + 1); }
  void SetVTSM_PGC_Category(int lu, int m, uint8_t v) { SetBytes(Menu(lu, m) + 1, v); }
  uint16_t VTSM_PGC_Parental_ID_mask(int lu, int m) const { return GetWords(Menu(lu, m) + 2); }
  void SetVTSM_PGC_Parental_ID_mask(int lu, int m, uint16_t v) { SetWords(Menu(lu, m) + 2, v); }
  uint32_t VTSM_PGCI_Start_Byte(int lu, int m) const { return GetDWords(Menu(lu, m) + 4); }
  void SetVTSM_PGCI_Start_Byte(int lu, int m, uint32_t v) { SetDWords(Menu(lu, m) + 4, v); }

  // Every menu pointer's chain, language unit by language unit; two pointers to one chain
  // give two items.
  int PGC_Tables_Count() const { return static_cast<int>(FPGCs.size()); }
  TPGC_Table* PGC_Tables(int Index) const;
  // Chain PGCIndex of language unit LuIndex; an assertion failure past the list.
  TPGC_Table* VMGM_PGC(int LuIndex, int PGCIndex) const;

  void AllocFor(int NLu, std::span<const uint8_t> Menus, std::span<const uint8_t> Programs,
                std::span<const uint8_t> Cells, std::span<const uint8_t> Commands);

 private:
  static int64_t Lu(int lu) { return 8 + 8 * int64_t{lu}; }
  int64_t Menu(int lu, int m) const { return int64_t{OffsetToVTSM_LU(lu)} + 8 + 8 * int64_t{m}; }
  std::vector<std::unique_ptr<TPGC_Table>> FPGCs;
};

}  // namespace zel
