#!/bin/sh
echo uninstalling
