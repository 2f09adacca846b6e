#pragma once
// One GLSL program built from a vertex and a fragment text, with the three
// OpenGL names it owns. Built once, with the window's context current, and
// released in the destructor while that context is still current.
#include "graphics/gl_entry_points.h"

// Marks a shader whose compile failed (its object is already deleted).
constexpr GLuint kFailedShader = 0xFFFFFFFF;

class ShaderProgram {
 public:
  GLuint vertex_shader = 0;    // 0 none; kFailedShader: its compile failed
  GLuint fragment_shader = 0;  // 0 none; kFailedShader: its compile failed
  GLuint program = 0;          // 0 none

  ShaderProgram() = default;
  ~ShaderProgram();
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // Compiles both texts, attaches them and links. Stops at the first failed
  // compile; reports nothing. Input v is bound to attribute 0 before linking.
  void build(const char* vertex_source, const char* fragment_source);

  // True only when the program linked. A renderer never draws with, or sets
  // uniforms on, a program that did not link.
  bool linked() const { return linked_; }

 private:
  bool linked_ = false;
};
