// The console handlers the console table dispatches to. Each recognises its
// header, reconciles every checksum field and asks for the write-back.
#pragma once

#include <string>

#include "header_info.hpp"
#include "rom_image.hpp"

namespace headerwright {

void process_game_boy(run_context& ctx, const std::string& output_path);
void process_game_boy_advance(run_context& ctx, const std::string& output_path);
void process_mega_drive(run_context& ctx, const std::string& output_path);
void process_master_system(run_context& ctx, const std::string& output_path);
void process_snes(run_context& ctx, const std::string& output_path);
void process_nintendo_64(run_context& ctx, const std::string& output_path);
void process_nintendo_ds(run_context& ctx, const std::string& output_path);
void process_wonderswan(run_context& ctx, const std::string& output_path);

// Each family's own test of whether an image carries its header, as its
// handler makes it; they print nothing.
bool game_boy_recognised(const rom_image& image);
bool game_boy_advance_recognised(const rom_image& image);
bool mega_drive_recognised(const rom_image& image);
// A Mega Drive image whose reset vector is where 32X cartridges start.
bool sega_32x_recognised(const rom_image& image);
bool snes_recognised(const rom_image& image);
bool nintendo_64_recognised(const rom_image& image);
bool nintendo_ds_recognised(const rom_image& image);
bool wonderswan_recognised(const rom_image& image);
// "TMR SEGA" at one of the header locations, with a region and size the console knows.
bool master_system_recognised(const rom_image& image);

// Each family's header fields and notes, as `--info` shows them; nothing
// when the family finds no header to read them from.
void describe_game_boy(const rom_image& image, header_info& info);
void describe_game_boy_advance(const rom_image& image, header_info& info);
void describe_mega_drive(const rom_image& image, header_info& info);
void describe_master_system(const rom_image& image, header_info& info);
void describe_snes(const rom_image& image, header_info& info);
void describe_nintendo_64(const rom_image& image, header_info& info);
void describe_nintendo_ds(const rom_image& image, header_info& info);
void describe_wonderswan(const rom_image& image, header_info& info);

}  // namespace headerwright
