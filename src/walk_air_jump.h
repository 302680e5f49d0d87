// The walk's jump through the open air above the board.
//
// Above the highest plane that holds anything (metal, a dielectric other than air) the world is
// an empty half space of air. A walker there reaches that plane for the first time at a point
// whose distribution is the half space's Poisson kernel: at height h above the plane, the
// landing point lies at a distance r from the point below the walker with
// P(R < r) = 1 - h / sqrt(r^2 + h^2), at a uniform angle. One draw replaces the many cube steps
// that approach the plane only slowly (each brings a walker at height h at best to the plane
// with a sixth of its chances and takes it to twice the height with another sixth).
//
// The kernel holds for every bounded potential that is harmonic above the plane, whatever the
// potential at infinity: the walk's escape to infinity is not lost but moved onto the plane,
// far out, where the far-field return of walk_random.h takes the walker on (escape or a point
// on the sphere of half its distance, each exact), as it does for any walker outside the
// far-field sphere.
//
// The half space must hold nothing a walk can meet: a walk that sees a touch probe, a 3D model
// or droplets takes no jump (their bodies stand above the board, and a jump over them would
// skip a contact).
#pragma once

#include "v3d.h"

class Cube_Overworld;
class Overworld_Cube;
struct Walk_Random_State;

// The lowest height above which every region holds air alone, without metal on any of its
// faces or in its vias (the world box's own walls, which stand for infinity, do not count):
// the plane the jump lands on. Metal on the plane itself is allowed (it absorbs the landing).
// +inf where no such plane exists below the world's top.
double open_air_floor(const Cube_Overworld& W);
// The same below the board: the highest height below which every region holds air alone (the
// walk jumps up onto it from below); -inf where there is none.
double open_air_ceiling(const Cube_Overworld& W);

// Where a walker at p, above (or below) the plane z = floor in an empty half space, first reaches
// that plane: p moved by the Poisson kernel's radius in a uniform direction, z = floor exactly. Uses
// one generator output for the radius and two or more uniforms for the direction.
V3d sample_air_floor_landing(Walk_Random_State& rng, const V3d& p, double floor);

// The jump of a walker at p (on the empty side of the plane z = floor) onto the plane, then, while it lies beyond the
// far-field sphere (squared distance from `centre` above `far_limit`), the far-field returns.
// Moves p and sets R to its region; false when the walker escaped to infinity or left every
// region (the walk is lost, as at any far-field escape).
bool jump_to_air_floor(Walk_Random_State& rng, const Cube_Overworld& W, V3d& p, const Overworld_Cube*& R,
                       double floor, const V3d& centre, double far_limit);
