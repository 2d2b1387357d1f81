#pragma once

#include <string>
#include <string_view>

namespace shell::assets {

// The scheme of the page's origin, from the product name: lower-cased when it is a valid
// scheme name, "app" otherwise.
std::string asset_scheme_for(std::string_view product_name);

// The address of an asset path ("index.html", "/assets/x.js") on the page's origin.
std::string local_url(std::string_view scheme, std::string_view path);

// Whether `uri` belongs to the page's origin: the asset scheme with the host "localhost" and
// no user or port. Every other address is remote.
bool is_local_uri(std::string_view uri, std::string_view scheme);

}  // namespace shell::assets
