// step2stl: converts a STEP file into a binary STL file in millimetres.
//
//   step2stl INPUT.step OUTPUT.stl [--lin-def MM] [--ang-def RAD] [--up-axis Z|-Z|Y|-Y|X|-X]
//
// The shape is meshed with the given linear and angular deflection and turned so that the
// named axis points along +Z. On any failure the program prints the reason on standard error,
// leaves no output file and exits with a non-zero code.
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <StlAPI_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "memory_limit_text.h"

namespace {

int fail(const std::string& message, const std::string& output = "") {
    std::cerr << "step2stl: " << message << std::endl;
    if (!output.empty()) std::remove(output.c_str());
    return 1;
}

bool parse_positive(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && !text.empty() && std::isfinite(value) && value > 0;
}

// The rotation that turns the named axis onto +Z.
bool up_axis_rotation(const std::string& axis, gp_Trsf& trsf) {
    const double half_pi = M_PI / 2;
    if (axis == "Z") return true;
    if (axis == "-Z") trsf.SetRotation(gp::OX(), M_PI);
    else if (axis == "Y") trsf.SetRotation(gp::OX(), half_pi);
    else if (axis == "-Y") trsf.SetRotation(gp::OX(), -half_pi);
    else if (axis == "X") trsf.SetRotation(gp::OY(), -half_pi);
    else if (axis == "-X") trsf.SetRotation(gp::OY(), half_pi);
    else return false;
    return true;
}

size_t triangle_count(const TopoDS_Shape& shape) {
    size_t count = 0;
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(TopoDS::Face(it.Current()), location);
        if (!mesh.IsNull()) count += static_cast<size_t>(mesh->NbTriangles());
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: step2stl INPUT.step OUTPUT.stl [--lin-def MM] [--ang-def RAD] [--up-axis AXIS]\n";
        return 2;
    }
    const std::string input = argv[1], output = argv[2];
    double linear = 0.1, angular = 0.5;
    std::string up = "Z";
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return fail("missing value for " + option);
        const std::string value = argv[++i];
        if (option == "--lin-def") {
            if (!parse_positive(value, linear)) return fail("bad linear deflection: " + value);
        } else if (option == "--ang-def") {
            if (!parse_positive(value, angular)) return fail("bad angular deflection: " + value);
        } else if (option == "--up-axis") {
            up = value;
        } else {
            return fail("unknown option " + option);
        }
    }
    // The toolkit's own progress and trace messages would land on korvel's standard output.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    gp_Trsf rotation;
    if (!up_axis_rotation(up, rotation)) return fail("bad up axis: " + up + " (use Z, -Z, Y, -Y, X or -X)");

    try {
        STEPControl_Reader reader;
        if (reader.ReadFile(input.c_str()) != IFSelect_RetDone) return fail("cannot read STEP file " + input);
        if (reader.TransferRoots() <= 0) return fail("no shape in STEP file " + input);
        TopoDS_Shape shape = reader.OneShape();
        if (shape.IsNull()) return fail("no shape in STEP file " + input);
        if (up != "Z") shape = BRepBuilderAPI_Transform(shape, rotation, true).Shape();

        BRepMesh_IncrementalMesh mesher(shape, linear, false, angular, true);
        if (!mesher.IsDone()) return fail("meshing failed for " + input);
        if (triangle_count(shape) == 0) return fail("the shape has no surface to mesh in " + input);

        StlAPI_Writer writer;
        writer.ASCIIMode() = false;
        if (!writer.Write(shape, output.c_str())) return fail("cannot write " + output, output);
    } catch (const Standard_OutOfMemory&) {
        return fail(out_of_memory_text() + " while converting " + input, output);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory_text() + " while converting " + input, output);
    } catch (const Standard_Failure& e) {
        return fail(std::string("conversion failed: ") + e.GetMessageString(), output);
    } catch (const std::exception& e) {
        return fail(std::string("conversion failed: ") + e.what(), output);
    }
    return 0;
}
