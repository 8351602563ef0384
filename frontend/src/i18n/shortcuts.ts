// Texts of the desk's keyboard shortcut table, in both languages.
import { bilingual, type English } from "./bilingual";

const zhShortcuts = {
  title: "键盘快捷键",
  headerButton: "键盘快捷键 (?)",
  close: "关闭",
  groupKeys: "按键",
  groupAction: "功能",
  notes: ["输入框内会停用交易与图表快捷键；Ctrl+S 仍可立即保存。", "按 ? 或 F1 可随时打开本表，Esc 关闭。"],
  groups: [
    {
      title: "回放控制",
      rows: [
        ["Space", "播放 / 暂停"],
        ["← / →", "后退 / 前进 1 tick"],
        ["Shift+← / Shift+→", "后退 / 前进 1 根K线"],
        ["F12 / Shift+F12", "前进 / 后退 1 根K线"],
        [", / .", "后退 / 前进 1 tick"],
        ["+ / -", "加速 / 减速"],
        ["Home / End", "跳到开始 / 结尾"],
        ["Ctrl+G", "跳转到指定时间"],
        ["Ctrl+S", "立即保存当前项目"],
      ],
    },
    {
      title: "交易",
      rows: [
        ["B / S", "市价买 / 卖"],
        ["C", "平掉当前持仓"],
        ["Shift+C", "全平所有持仓"],
        ["T", "反手当前持仓"],
        ["H", "止损移到保本"],
        ["F9", "展开完整下单面板"],
      ],
    },
    {
      title: "图表",
      rows: [
        ["1-7", "切换周期 M1 / M5 / M15 / H1 / H4 / D1 / W1"],
        ["↑ / ↓", "图表放大 / 缩小"],
        ["R", "跳到最新K线"],
        ["\\", "适配全部K线"],
        ["Delete", "删除最后画线对象"],
        ["Ctrl+Z", "撤销绘图操作"],
        ["Ctrl+Shift+Z / Ctrl+Y", "重做绘图操作"],
        ["F8", "打开图表设置"],
      ],
    },
    {
      title: "视图",
      rows: [
        ["F", "沉浸模式循环"],
        ["M", "添加书签"],
        ["? / F1", "打开本快捷键表"],
        ["Esc", "关闭浮层 / 退出沉浸"],
      ],
    },
  ] as const satisfies readonly { title: string; rows: readonly (readonly [string, string])[] }[],
};

const enShortcuts: English<typeof zhShortcuts> = {
  title: "Keyboard shortcuts",
  headerButton: "Keyboard shortcuts (?)",
  close: "Close",
  groupKeys: "Keys",
  groupAction: "Action",
  notes: ["Trading and chart shortcuts are off inside input fields; Ctrl+S still saves at once.", "Press ? or F1 to open this table at any time, Esc to close it."],
  groups: [
    {
      title: "Playback",
      rows: [
        ["Space", "Play / pause"],
        ["← / →", "Back / forward 1 tick"],
        ["Shift+← / Shift+→", "Back / forward 1 bar"],
        ["F12 / Shift+F12", "Forward / back 1 bar"],
        [", / .", "Back / forward 1 tick"],
        ["+ / -", "Faster / slower"],
        ["Home / End", "Go to the start / end"],
        ["Ctrl+G", "Jump to a time"],
        ["Ctrl+S", "Save the project now"],
      ],
    },
    {
      title: "Trading",
      rows: [
        ["B / S", "Market buy / sell"],
        ["C", "Close the current position"],
        ["Shift+C", "Close all positions"],
        ["T", "Reverse the current position"],
        ["H", "Stop loss to break-even"],
        ["F9", "Open the full order panel"],
      ],
    },
    {
      title: "Chart",
      rows: [
        ["1-7", "Timeframe M1 / M5 / M15 / H1 / H4 / D1 / W1"],
        ["↑ / ↓", "Zoom in / out"],
        ["R", "Go to the latest bar"],
        ["\\", "Fit all bars"],
        ["Delete", "Remove the last drawing"],
        ["Ctrl+Z", "Undo drawing"],
        ["Ctrl+Shift+Z / Ctrl+Y", "Redo drawing"],
        ["F8", "Open chart settings"],
      ],
    },
    {
      title: "View",
      rows: [
        ["F", "Cycle the immersive modes"],
        ["M", "Add a bookmark"],
        ["? / F1", "Open this shortcut table"],
        ["Esc", "Close overlays / leave immersive mode"],
      ],
    },
  ],
};

export const shortcutTexts = bilingual(zhShortcuts, enShortcuts);
