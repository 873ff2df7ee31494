/*
 * Parses the configuration, resolves its permissions, and requires the icon to be window_icon_size
 * squared pixels of four bytes each. The context keeps only a pointer to assets, so the table must
 * outlive it.
 */
#include "shell/app_context.hpp"

namespace corvane::shell {

Result<AppContext> build_app_context(std::string_view config_text, const AssetTable& assets,
                                     std::span<const unsigned char> window_icon) {
  auto config = CORVANE_TRY(parse_app_config(config_text));
  auto permissions = CORVANE_TRY(PermissionList::resolve(config.capabilities));
  if (window_icon.size() != std::size_t{window_icon_size} * window_icon_size * 4)
    return fail("the window icon is not 512 x 512 RGBA pixels");
  return AppContext{std::move(config), std::move(permissions), &assets, window_icon};
}

}  // namespace corvane::shell
