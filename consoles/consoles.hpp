// The console handlers the console table dispatches to. Each recognises its
// header, reconciles every checksum field and asks for the write-back.
#pragma once

#include <string>

#include "../front/rom_image.hpp"

namespace headerwright {

void process_game_boy(run_context& ctx, const std::string& output_path);
void process_game_boy_advance(run_context& ctx, const std::string& output_path);
void process_mega_drive(run_context& ctx, const std::string& output_path);
void process_master_system(run_context& ctx, const std::string& output_path);
void process_snes(run_context& ctx, const std::string& output_path);

}  // namespace headerwright
