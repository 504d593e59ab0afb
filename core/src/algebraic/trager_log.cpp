#include "algebraic/trager_log.hpp"

namespace talvoro {

TragerVerdict trager_log_part(std::uint64_t /*n*/, const RatUniPoly& /*P*/,
                              const std::vector<PlaceResidue>& /*rational_places*/,
                              const std::vector<ResidueVector>& /*rational_vectors*/,
                              const std::vector<ConjugatePlace>& /*places*/,
                              const std::vector<ResidueVector>& /*place_vectors*/, std::uint64_t /*dim*/) {
  return TragerVerdict{2, 0};
}

}  // namespace talvoro
