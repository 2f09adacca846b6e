// Building shader programs under Mesa: the eight texts compile and link in
// their five pairs, and a failed compile or link leaves the names as the
// renderers expect and nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl_test_support.h"
#include "graphics/shader_program.h"
#include "graphics/shaders/shader_sources.h"

namespace {

// Derives from GlTest and adds nothing, so each TEST_F below runs its GL calls under whatever
// GlTest sets up.
class ShaderProgramTest : public GlTest {};

// Needs no GL context, so it is a plain TEST. It checks only the bytes of the eight texts.
TEST(ShaderTexts, StartWithALineBreakAndTheVersionAndDoNotEndWithALineBreak) {
  const char* const texts[] = {
      k_quad_vertex_shader,   k_texcoord_vertex_shader, k_rope_vertex_shader,
      k_flat_fragment_shader, k_sprite_fragment_shader, k_medallion_fragment_shader,
      k_text_fragment_shader, k_rope_fragment_shader,
  };
  for (const char* text : texts) {
    const std::string s = text;
    // With a start position of 0, rfind can match only at position 0. The result is therefore 0
    // exactly when the text begins with a line break followed by the version line.
    EXPECT_EQ(s.rfind("\n#version 130\n", 0), 0u) << s;
    EXPECT_NE(s.back(), '\n') << s;
  }
}

TEST_F(ShaderProgramTest, EveryPairCompilesAndLinks) {
  struct Pair {
    const char* name;
    const char* vertex;
    const char* fragment;
  };
  // Eight texts make five pairs: the quad and texcoord vertex texts serve two fragment texts each,
  // and the rope texts pair with each other.
  const Pair pairs[] = {
      {"flat", k_quad_vertex_shader, k_flat_fragment_shader},
      {"sprite", k_quad_vertex_shader, k_sprite_fragment_shader},
      {"medallion", k_texcoord_vertex_shader, k_medallion_fragment_shader},
      {"text", k_texcoord_vertex_shader, k_text_fragment_shader},
      {"rope", k_rope_vertex_shader, k_rope_fragment_shader},
  };
  for (const Pair& pair : pairs) {
    // A fresh program for each pair, destroyed at the end of the iteration.
    ShaderProgram program;
    program.build(pair.vertex, pair.fragment);
    EXPECT_TRUE(program.linked()) << pair.name;
    EXPECT_TRUE(glIsShader(program.vertex_shader)) << pair.name;
    EXPECT_TRUE(glIsShader(program.fragment_shader)) << pair.name;
    // Whichever vertex text a program came from, its attribute v must sit at location 0.
    EXPECT_EQ(glGetAttribLocation(program.program, "v"), 0) << pair.name;
  }
}

TEST_F(ShaderProgramTest, FailedBuildsLeaveTheirNamesAndNothingBehind) {
  // Keeps the version line, so the compile fails on the body.
  const char* broken = "\n#version 130\nthis is not a shader";
  // Compiles, but a program needs a main function to link.
  const char* no_main = "\n#version 130\nuniform vec4 g_color;\nvec4 helper() { return g_color; }";
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
    // True when the vertex compile fails. fragment_made means the fragment shader compiled and
    // still exists; fragment_failed means its compile failed.
    bool vertex_failed;
    bool fragment_made;
    bool fragment_failed;
  };
  const Case cases[] = {
      {"vertex compile fails", broken, k_flat_fragment_shader, true, false, false},
      {"fragment compile fails", k_quad_vertex_shader, broken, false, false, true},
      {"link fails", k_quad_vertex_shader, no_main, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These snapshots are taken before the build, so the counts and sets below compare against the
    // names that already existed.
    const auto shaders = live_names(glIsShader);
    const auto programs = live_names(glIsProgram);
    {
      ShaderProgram program;
      program.build(c.vertex, c.fragment);
      EXPECT_FALSE(program.linked());
      EXPECT_NE(program.program, 0u);
      if (c.vertex_failed) {
        // After a failed vertex compile the fragment text is never compiled.
        EXPECT_EQ(program.vertex_shader, kFailedShader);
        EXPECT_EQ(program.fragment_shader, 0u);  // never made
      } else {
        EXPECT_TRUE(glIsShader(program.vertex_shader));
      }
      if (c.fragment_failed) {
        EXPECT_EQ(program.fragment_shader, kFailedShader);
      }
      if (c.fragment_made) {
        EXPECT_TRUE(glIsShader(program.fragment_shader));
      }
      // Only shaders that compiled are still there; a failed one is gone.
      EXPECT_EQ(live_names(glIsShader).size(),
                shaders.size() + (c.vertex_failed ? 0 : 1) + (c.fragment_made ? 1 : 0));
    }
    // Once the block closes, the destructor must have released every shader and program the build
    // made.
    EXPECT_EQ(live_names(glIsShader), shaders);
    EXPECT_EQ(live_names(glIsProgram), programs);
  }
}

TEST_F(ShaderProgramTest, UnbuiltProgramReleasesNothing) {
  const auto programs = live_names(glIsProgram);
  { ShaderProgram program; }
  EXPECT_EQ(live_names(glIsProgram), programs);
  // glGetError returns any pending error flag. Destroying a program that was never built must
  // therefore raise no GL error either.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
